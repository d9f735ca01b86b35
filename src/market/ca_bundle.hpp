#pragma once
#include <string_view>

namespace ksv::market {

// The public root certificates compiled into the program (PEM), the only ones it trusts.
std::string_view compiled_in_ca_bundle();

}  // namespace ksv::market
