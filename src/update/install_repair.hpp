#pragma once

namespace vorn_lib::update {

// Before anything else of the shell starts: finishes or undoes an update of the installed copy that was
// cut short, and removes what dead installs left in the prefix. When that changed the shell's own
// executable, the new one is started in this process's place with the same arguments.
void repair_install_at_start(char** argv);

} // namespace vorn_lib::update
