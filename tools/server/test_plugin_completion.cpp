/*
 * Finishes a sign-on by reading one fixed-size token message, looking up the user named in the
 * preparation request and answering with either a filled sign-on answer or a refusal. A returned
 * name means the user is accepted and the answer was written; nullopt covers the rest.
 */
#include "test_plugin_completion.h"

#include <algorithm>
#include <cstring>

namespace tvbase::server {

std::optional<std::string> TestPluginCompletion::complete(ConnectionStream& stream,
                                                          const IntegratedSignOnRequest& request) {
    uint8_t token[kHeadSize + 4];
    // The client names the wait (up to an hour); a quiet peer may not hold a
    // connection longer than any other idle one.
    const auto limit = std::chrono::seconds(
        std::min<unsigned>(request.waitTimeSeconds, config_.idleTimeoutSeconds));
    if (!stream.readExact(token, sizeof token, limit)) return std::nullopt;
    const HeadOffsets& legacy = headOffsets(Layout::legacy);
    // The token's four body bytes are read along with the head but not used; the limit above comes
    // from the preparation request.
    if (get16(token, legacy.messageLength) != sizeof token ||
        get16(token, legacy.commandOrStatus) != kTokenCommand) {
        return std::nullopt;
    }

    const UserAccount* account = nullptr;
    for (const UserAccount& user : config_.users) {
        if (user.integrated && user.name == request.headUserName) account = &user;
    }
    const uint16_t status = account != nullptr ? 0 : kRefusedStatus;
    Bytes answer;
    if (account != nullptr) {
        // The answer's layout follows the level the preparation was answered with.
        answer.assign(256, 0);
        const bool extended = config_.signOnLevel >= 130;
        const size_t extraAt = extended ? 65 : 21, attributeAt = extended ? 130 : 86;
        const size_t nameField = extended ? 33 : 21;
        std::memcpy(answer.data(), account->name.data(),
                    std::min(account->name.size(), nameField - 1));
        // At most 64 bytes, so the byte before the attribute stays zero: 21 + 64 = 85 and 65 + 64
        // = 129, with the attribute at 86 and 130.
        std::memcpy(answer.data() + extraAt, account->extraName.data(),
                    std::min<size_t>(account->extraName.size(), 64));
        answer[attributeAt] = account->attribute;
    }
    const Bytes reply = responseMessage(Layout::legacy, answer, 0, status, config_.signOnLevel);
    // A refusal is still sent to the client before the sign-on is given up.
    if (!stream.writeAll(reply.data(), reply.size()) || account == nullptr) return std::nullopt;
    return account->name;
}

}  // namespace tvbase::server
