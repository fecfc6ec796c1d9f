#include "driver/driver.h"
#include "platform.h"

#if defined(_WIN32)
// Windows gives the command line in UTF-16: every argument goes on as
// UTF-8, as every name in the program is.
int wmain(int argc, wchar_t** wideArgv) {
    kesparo::Utf8Arguments utf8 = kesparo::utf8_arguments(argc, wideArgv);
    char** argv = utf8.pointers.data();
#else
int main(int argc, char** argv) {
#endif
    kesparo::prepare_process();
    return kesparo::run_kesparo(argc, argv);
}
