// kesparo-inspect's failures, printed as its table words them.
#include "inspect/messages.h"

#include <cstdarg>
#include <cstdio>

namespace kesparo {

int print_failure(InspectMessage row, ...) {
    const MessageRow message = inspect_message(row);
    std::va_list arguments;
    va_start(arguments, row);
    std::vprintf(message.text, arguments);
    va_end(arguments);
    return message.status;
}

}  // namespace kesparo
