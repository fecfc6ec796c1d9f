#include "driver/driver.h"

int main(int argc, char** argv) {
    return kesparo::run_kesparo(argc, argv);
}
