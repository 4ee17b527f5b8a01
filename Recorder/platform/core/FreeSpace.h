#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvessa {

// The room left for recordings on the disk that holds a folder. Stateless;
// any thread.
class FreeSpace {
public:
    FreeSpace() = delete;

    // Below this a recording is not started, and one that runs is stopped:
    // the fragments must still find room when the disk is nearly full.
    static constexpr uint64_t neededToRecord = 1073741824;

    // Bytes an unprivileged writer may still use there; nothing when the
    // folder cannot be asked (gone, no permission).
    static std::optional<uint64_t> available(const QString& folder);

    using Probe = std::function<std::optional<uint64_t>(const QString& folder)>;
};

} // namespace corvessa
