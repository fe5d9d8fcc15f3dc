#pragma once

#include "kernel/method_registry.hpp"

namespace vorn_core {

// documents.import, documents.list, documents.get, documents.progress.
void register_document_methods(MethodRegistry& registry);

} // namespace vorn_core
