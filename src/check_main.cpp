/*
 * Hands the command line to run_check, whose result becomes the exit status.
 */
#include "check/check.h"

int main(int argc, char **argv)
{
    return run_check(argc, argv);
}
