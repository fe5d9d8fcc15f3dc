/*
 * Keeps the grant set's mutex around map access only: insert_all reads each file's identity before
 * locking, and retain_granted copies the recorded identities out under the lock and compares them
 * with the disk after releasing it.
 */
#include "grants/allowed.hpp"

namespace vorn_lib {

void Allowed::insert_all(const std::vector<std::string>& paths)
{
    // Identities are read before the lock is taken, so the mutex is never held while the disk is
    // asked.
    std::vector<std::optional<vorn::FileIdentity>> files;
    files.reserve(paths.size());
    for (const auto& path : paths)
        files.push_back(vorn::identity_of_path(path));
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < paths.size(); ++i)
        m_paths.insert_or_assign(paths[i], files[i]);
}

bool Allowed::contains(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_paths.contains(path);
}

std::vector<std::string> Allowed::retain_granted(const std::vector<std::string>& paths) const
{
    // The pointers point into the caller's vector, which outlives this call, so no text is copied
    // under the lock.
    std::vector<std::pair<const std::string*, std::optional<vorn::FileIdentity>>> granted;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& path : paths) {
            if (auto found = m_paths.find(path); found != m_paths.end())
                granted.emplace_back(&path, found->second);
        }
    }
    std::vector<std::string> kept;
    for (const auto& [path, file] : granted) {
        // Two empty optionals compare equal, so a text that named no file when granted passes
        // while it still names none.
        if (vorn::identity_of_path(*path) == file)
            kept.push_back(*path);
    }
    return kept;
}

size_t Allowed::size() const
{
    std::lock_guard lock(m_mutex);
    return m_paths.size();
}

} // namespace vorn_lib
