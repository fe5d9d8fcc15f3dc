/*
 * Maps method names to Method entries. There is one adder for each kind of handler: plain,
 * deferred, or a deferred handler on the look-up lane. Each adder fills in the other handler slot
 * with null. find returns a borrowed pointer, or null for an unknown name.
 */
#include "kernel/method_registry.hpp"

namespace vorn_core {

void MethodRegistry::add(
    const std::string& name, Schema schema, std::function<CoreResult<json>(CoreContext&, const json&)> handler)
{
    // Adding a name that is already present replaces its entry. Any pointer that find returned for
    // the old entry then dangles.
    m_methods[name] = std::make_shared<Method>(Method { std::move(schema), std::move(handler), nullptr });
}

void MethodRegistry::add_deferred(
    const std::string& name, Schema schema, std::function<void(CoreContext&, const json&, Reply)> handler)
{
    m_methods[name] = std::make_shared<Method>(Method { std::move(schema), nullptr, std::move(handler) });
}

void MethodRegistry::add_lookup(
    const std::string& name, Schema schema, std::function<void(CoreContext&, const json&, Reply)> handler)
{
    // Only this adder sets Lane::Lookup; the other two keep the default Database lane.
    m_methods[name] = std::make_shared<Method>(Method { std::move(schema), nullptr, std::move(handler), Lane::Lookup });
}

const Method* MethodRegistry::find(const std::string& name) const
{
    auto found = m_methods.find(name);
    return found == m_methods.end() ? nullptr : found->second.get();
}

} // namespace vorn_core
