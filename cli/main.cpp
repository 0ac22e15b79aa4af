#include "run.h"

int main(int argc, char** argv) {
    return zvkpack::cli::run(argc, argv);
}
