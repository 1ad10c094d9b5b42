// quastorn-search: finds the messages of an exported database that hold every term.
#include "search/search.h"

int main(int argc, char **argv)
{
    return run_search(argc, argv);
}
