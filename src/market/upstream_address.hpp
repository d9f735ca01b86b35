#pragma once
#include <string>
#include <string_view>

namespace ksv::market {

// base + endpoint + "?" + query; the "?" is written even for an empty query. The query is
// taken as the URL standard would parse it: tabs and line breaks dropped, trailing controls and
// spaces dropped, and the bytes a URL parser escapes in a query percent-encoded. A query that
// the page's URL parser produced is already in that form and passes unchanged.
std::string upstream_address(std::string_view base, std::string_view endpoint, std::string_view query);

}  // namespace ksv::market
