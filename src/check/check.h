// quastorn-check: reads a message base, never writes to it, and reports
// every damaged record, every overlap of two records' bytes and every span
// of the BBS file that no record covers, as text or JSON Lines.
#ifndef QUASTORN_CHECK_H
#define QUASTORN_CHECK_H

// Runs quastorn-check on its command-line words and returns the exit status:
// 0 no problem, 1 problems found, 2 usage error or an unreadable base.
int run_check(int argc, char **argv);

#endif
