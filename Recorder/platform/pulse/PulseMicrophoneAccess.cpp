/*
 * Probes access by opening a short PulseContext: a connection means granted, an AudioInputError
 * means denied with the service down as the obstacle.
 */
#include "platform/pulse/PulseMicrophoneAccess.h"

#include "platform/pulse/PulseContext.h"

namespace corvessa {

Permissions::Access PulseMicrophoneAccess::probe(const QString& clientName, int timeoutMs)
{
    return status(clientName, timeoutMs).access;
}

Permissions::Status PulseMicrophoneAccess::status(const QString& clientName, int timeoutMs)
{
    try {
        // Only whether construction succeeds matters; the context is dropped on return.
        PulseContext c(clientName, timeoutMs);
        return Permissions::Access::granted;
    } catch (const AudioInputError&) {
        return {Permissions::Access::denied, Permissions::Obstacle::serviceDown};
    }
}

} // namespace corvessa
