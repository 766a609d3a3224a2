// UTF-8 validation for everything that comes from outside.
#ifndef TAVARO_CLOUD_UTF8_H_
#define TAVARO_CLOUD_UTF8_H_

#include <string_view>

namespace tavaro::cloud {

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool validUtf8(std::string_view text);

}  // namespace tavaro::cloud

#endif  // TAVARO_CLOUD_UTF8_H_
