// Entry point of Koveline Player. Command-line arguments are not read.
#include "app/shell.h"
#include "base/dynlib.h"

int main(int, char **argv) {
    rememberStartPath(argv[0]);
    runPlayer();
}
