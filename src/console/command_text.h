// The command text of the Linux program, rebuilt from its arguments the way a Windows
// command line would hold them.
#pragma once
#include <string>

// Joins the arguments with one blank. An argument that holds a double quote is taken as
// written (it is in the scan's own quoted form); one that holds a blank or a tab and no
// double quote gets its value quoted after the option form:
//   /u:http://h/a b  ->  /u:"http://h/a b"      /u:"a""b"  ->  /u:"a""b" (the URI a"b)
std::string buildCommandText(int argc, char** argv);
