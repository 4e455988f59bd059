#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    int opt;
    while ((opt = getopt(argc, argv, "hgxv:r:c:p:d:")) != -1) {
        if (opt == 'h') {
            printf("Usage: updater [-h] [-g] [-x] [-v volume] [-r volume] [-c event -p versionfile] [-d volume]\n");
            return 0;
        }
    }
    return 0;
}
