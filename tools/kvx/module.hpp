// Loading the component as a host does: the server registered for the
// class, else the module beside the tool, with a warning on stderr naming
// the fallback whenever a registration exists but cannot be used.
#pragma once

#include <string>

#include "host/data_model.hpp"
#include "refhost/loader.hpp"

namespace kvx::tool {

std::string ModuleBesideTool();
// A file in the tool's own folder.
std::string BesideTool(const std::string& file);
host::Ref<host::IDDDataModel> LoadDataModel();
host::Ref<host::IKernelInformation> LoadKernelInformation();

// kvx register / unregister; returns the exit status.
int Register(bool unregister, bool json);

}  // namespace kvx::tool
