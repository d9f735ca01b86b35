#pragma once
#include "context/asset_table.hpp"

namespace ksv::assets {
// Defined by the source that the build-time packer generates from the front end.
AssetTableData generated_asset_table();
}  // namespace ksv::assets
