// kesparo-extract's failures, filled in and printed as its table words them.
#include "extract/messages.h"

#include <cstdarg>
#include <cstdio>

namespace kesparo {

Outcome extract_outcome(ExtractMessage row, ...) {
    const MessageRow message = extract_message(row);
    std::va_list arguments;
    va_start(arguments, row);
    Outcome outcome{message.status, message_text(message.text, arguments)};
    va_end(arguments);
    return outcome;
}

int print_failure(ExtractMessage row, ...) {
    const MessageRow message = extract_message(row);
    std::va_list arguments;
    va_start(arguments, row);
    std::vprintf(message.text, arguments);
    va_end(arguments);
    return message.status;
}

}  // namespace kesparo
