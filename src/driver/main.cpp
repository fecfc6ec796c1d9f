#include "driver/driver.h"
#include "platform.h"

int main(int argc, char** argv) {
    kesparo::prepare_process();
    return kesparo::run_kesparo(argc, argv);
}
