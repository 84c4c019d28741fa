// The terminal the Linux program talks to: whether standard output shows a live line and
// whether standard input can answer questions, output that never interleaves with the live
// line, and Yes/No questions asked on the terminal.
#pragma once
#include <cstdio>

// Looks at the standard streams once: the live line needs a terminal on standard output,
// questions one on standard input.
void setUpTerminal();
bool hasLiveLine();
bool canAskQuestions();

// Takes the terminal for a line of output: the live line, if drawn, is wiped first. Every
// writer (main thread and worker) goes through this pair.
void beginOutput();
void endOutput();
// The live line: drawn over itself on standard output (only with hasLiveLine), cut to the
// terminal's width; left alone while a question waits for its answer.
void drawLiveLine(const char* text);

// Asks "title: text [y/N]" on the terminal and waits for the answer (Enter alone, end of
// input, an interruption, interruptQuestions or a stop request answer No). timeoutMs > 0 answers No after that
// long. Without a terminal on standard input the question is printed and answered No at
// once. Returns 1 for Yes.
int askYesNo(const char* title, const char* text, unsigned timeoutMs);
// From a signal handler (Ctrl+C while closing): the question waiting now, and every later
// one, is answered No. Async-signal-safe.
void interruptQuestions();
