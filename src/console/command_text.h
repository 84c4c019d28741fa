// The command text of the Linux program, rebuilt from its arguments the way a Windows
// command line would hold them.
#pragma once
#include <string>

// Joins the arguments with one blank. An argument holding a blank or a tab, or whose value
// begins with a double quote, gets its value quoted after the option form, inner quotes
// doubled:  /u:http://h/a b  ->  /u:"http://h/a b"      /r:x"y z  ->  /r:"x""y z"
std::string buildCommandText(int argc, char** argv);
