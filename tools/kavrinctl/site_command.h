#pragma once
// kavrinctl site FILE: describes a site to the driver from a small INI file
// and lists its networks with the link each would get at Connect.

#include <filesystem>

#include "com/comptr.h"
#include "kavrin/interfaces.h"

namespace kavrinctl {

// Returns the process exit code: 0 on success, 1 when the file cannot be
// read or names an unknown section, key or value.
int DescribeSite(const com::ComPtr<kavrin::ITarvoSCA>& driver, const std::filesystem::path& file);

}  // namespace kavrinctl
