/*
 * Passes the command line unchanged to run_export, whose result becomes the exit status.
 */
#include "export/export.h"

int main(int argc, char **argv)
{
    return run_export(argc, argv);
}
