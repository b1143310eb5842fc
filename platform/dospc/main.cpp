// The process entry of dospc.
#include "dospc.h"

int main(int argc, char** argv) {
    return dospc_main(argc, argv);
}
