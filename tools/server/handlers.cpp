#include "handlers.h"

#include <cstring>

#include "password_check.h"

namespace tvbase::server {

namespace {

// Folds A to Z only and ignores the locale, so "HostA" equals "hosta" while bytes outside ASCII
// must match exactly.
bool sameAsciiNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Reply ok(Bytes bytes, std::string note = {}) {
    Reply reply;
    reply.bytes = std::move(bytes);
    reply.note = std::move(note);
    return reply;
}

// The answer uses the legacy layout whatever the request's layout was. The level goes out twice,
// as the two-byte body and in the head; a refused probe carries level 0 instead.
Reply serverInfo(const ServerConfig& config) {
    if (config.probeStatus != kStatusOk) {
        return refusal(Layout::legacy, config.probeStatus, 0, "probe refused as configured");
    }
    Bytes body(2, 0);
    put16(body.data(), 0, config.protocolLevel);
    return ok(responseMessage(Layout::legacy, body, 0, kStatusOk, config.protocolLevel));
}

Reply environment(const ServerConfig& config, const ServerConfig& served, Layout layout) {
    const EnvironmentConfig& env = served.environment;
    Bytes body(47, 0);
    body[0] = env.firstByte;
    put16(body.data(), 1, env.number);
    body[3] = env.flagBits;
    for (size_t i = 0; i < env.values.size(); ++i) put32(body.data(), 4 + 4 * i, env.values[i]);
    body[44] = env.lastByte;
    put16(body.data(), 45, env.lastNumber);
    return ok(responseMessage(layout, body, 0, kStatusOk, config.protocolLevel));
}

Reply webServerInfo(const ServerConfig& config, const ServerConfig& served) {
    Bytes body(5, 0);
    body[0] = served.webServer.infoByte;
    put32(body.data(), 1, served.webServer.infoNumber);
    return ok(responseMessage(Layout::extended, body, 0, kStatusOk, config.protocolLevel));
}

// For names it returns before using index, which matters because made-up names run past the
// configured lists. For host information an unset group takes in every record.
bool inList(const ServerConfig& config, const ListAnswer& answer, size_t index) {
    if (answer.kind == ListAnswer::Kind::names) return true;
    return !answer.group || sameAsciiNoCase(config.hostInfo[index].group, *answer.group);
}

// Counts the candidates before any group filter, so it bounds the index and is not the number of
// records sent.
size_t listSize(const ServerConfig& config, const ListAnswer& answer) {
    if (answer.madeUpNames != 0) return answer.madeUpNames;
    return answer.kind == ListAnswer::Kind::names ? config.hostDefinitions.size()
                                                  : config.hostInfo.size();
}

size_t perResponse(const ListAnswer& answer) {
    if (answer.kind == ListAnswer::Kind::names) return kNamesPerPage;
    return answer.longRecords ? kLongRecordsPerPage : kShortRecordsPerPage;
}

Reply listReply(const ServerConfig& config, ListAnswer answer, std::string note) {
    size_t records = 0;
    // Uses the same inList test as nextListResponse. The two must agree, or the number of
    // responses promised here would not fit the records sent later.
    for (size_t i = 0; i < listSize(config, answer); ++i) records += inList(config, answer, i);
    // The division below rounds up: with 10 records per response, 21 records give (21 + 9) / 10 =
    // 3 responses.
    const size_t per = perResponse(answer);
    // An empty list is still one response: a head without a body.
    answer.responses = records == 0 ? 1 : (records + per - 1) / per;
    Reply reply;
    reply.note = std::to_string(records) + note;
    reply.list = std::move(answer);
    return reply;
}

Reply hostDefinitions(const ServerConfig& config, const ServerConfig& served, Layout layout) {
    ListAnswer answer;
    answer.kind = ListAnswer::Kind::names;
    answer.layout = layout;
    answer.serverLevel = config.protocolLevel;
    return listReply(served, std::move(answer), " names");
}

Reply hostInfo(const ServerConfig& config, const ServerConfig& served, const RequestHead& head,
               const std::string* groupName) {
    ListAnswer answer;
    answer.kind = ListAnswer::Kind::hostInfo;
    answer.layout = head.layout;
    answer.longRecords = head.protocolLevel >= kLongRecordLevel;
    answer.serverLevel = config.protocolLevel;
    if (groupName != nullptr) answer.group = *groupName;
    std::string note = answer.longRecords ? " long records" : " short records";
    if (groupName != nullptr) note += " of group " + *groupName;
    return listReply(served, std::move(answer), std::move(note));
}

// Every check costs what the strongest configured hash does: a plain password
// is also hashed under the stand-in, so the time of a refusal tells neither
// whether the name exists nor how its password is kept.
bool passwordMatches(const ServerConfig& config, const std::string& wrapped,
                     const UserAccount& account) {
    // A configured hash wins over a plain password when an account has both.
    if (!account.passwordHash.empty()) {
        return wrappedPasswordMatchesHash(config.wrappingKeyPhrase, wrapped, account.passwordHash);
    }
    return wrappedPasswordMatches(config.wrappingKeyPhrase, wrapped, account.password,
                                  config.standInHash);
}

// An empty name is turned down like an unterminated one. As a group it would otherwise match
// exactly the hosts that are in no group.
std::optional<std::string> namedBody(const uint8_t* body) {
    std::optional<std::string> name = readText(body, 128);
    if (name && name->empty()) return std::nullopt;
    return name;
}

Reply passwordSignOn(const ServerConfig& config, Session& session, const RequestHead& head,
                     const uint8_t* body) {
    const uint16_t level = config.signOnLevel;
    const bool extended = head.layout == Layout::extended;
    // The fields follow each other directly: 65 + 65 + 89 bytes in the extended layout, 21 + 65 +
    // 90 in the legacy one. The wrapped password therefore starts at 130 or 86.
    const std::optional<std::string> user = readText(body, extended ? 65 : 21);
    const std::optional<std::string> extra = readText(body + (extended ? 65 : 21), 65);
    const std::optional<std::string> wrapped =
        readText(body + (extended ? 130 : 86), extended ? 89 : 90);
    if (!user || !extra || !wrapped) {
        return refusal(head.layout, kStatusMalformed, level, "unterminated text in sign-on body");
    }
    const UserAccount* account = nullptr;
    // The loop goes on after a match, so of two accounts with the same name the later one counts.
    for (const UserAccount& candidate : config.users) {
        if (candidate.name == *user) account = &candidate;
    }
    // An unknown name costs the same work as a known one: a check against a
    // stand-in account whose outcome is thrown away, so the time of a refusal
    // does not tell which names exist.
    UserAccount standIn;
    standIn.password = "\x01";  // no unwrapped password is ever this
    standIn.passwordHash = config.standInHash;
    const UserAccount& checked = account != nullptr ? *account : standIn;
    // The account test stands last on purpose: placed earlier, it would skip the password check
    // for an unknown name and make that refusal faster.
    const bool matches = passwordCheckAvailable() && !config.wrappingKeyPhrase.empty() &&
                         passwordMatches(config, *wrapped, checked) && account != nullptr;
    // Every refusal from here on has the same status and level; the reason goes into the note only
    // and is not part of the bytes sent.
    auto refuse = [&](const char* why) {
        return refusal(head.layout, kStatusSignOnRefused, level, why);
    };
    if (account == nullptr) return refuse("unknown user");
    // A head without a readable name also fails here, because an unset optional differs from any
    // string.
    if (head.userName != *user) return refuse("head and body name different users");
    // Refuses an empty password field whatever the check above returned.
    if (wrapped->empty()) return refuse("no password");
    if (!passwordCheckAvailable()) return refuse("password check not built in");
    if (config.wrappingKeyPhrase.empty()) return refuse("no wrapping key phrase configured");
    if (!matches) return refuse("wrong password");

    // Reached only after all refusals, so a failed attempt leaves the session signed off, as
    // handleRequest set it beforehand.
    session.signedOn = true;
    session.user = account->name;
    const std::string& answerExtra = extra->empty() ? account->extraName : *extra;
    Bytes answer(256, 0);
    // In the extended layout the name takes 33 bytes, but the next field starts at 65; the bytes
    // between stay zero.
    writeText(answer.data(), extended ? 33 : 21, account->name);
    writeText(answer.data() + (extended ? 65 : 21), 65, answerExtra);
    answer[extended ? 130 : 86] = account->attribute;
    std::string note = "signed on";
    if (extended) {
        // These bytes come right after the wrapped password, at 130 + 89 = 219 or 86 + 90 = 176.
        // They are only noted and change nothing in the answer.
        const uint8_t flags = body[219];
        note += " flags=" + std::to_string(flags) + " web=" + std::to_string(body[220]) +
                " multiServer=" + std::to_string(body[221]);
    } else {
        note += " web=" + std::to_string(body[176]);
    }
    return ok(responseMessage(head.layout, answer, 0, kStatusOk, level), std::move(note));
}

// Only prepares the sign-on: the session is not passed in and stays signed off. The checked
// request travels in reply.integrated for the caller to carry on with.
Reply integratedSignOn(const ServerConfig& config, const RequestHead& head, const uint8_t* body) {
    const uint16_t waitTime = get16(body, 0);
    if (waitTime < 30 || waitTime > 3600) {
        return refusal(head.layout, kStatusMalformed, config.signOnLevel,
                       "wait time outside 30..3600");
    }
    IntegratedSignOnRequest request;
    request.layout = head.layout;
    request.headUserName = head.userName.value_or("");
    request.protocolLevel = head.protocolLevel;
    request.waitTimeSeconds = waitTime;
    // Only bit 0x02 of the third byte counts; the others are ignored.
    request.signOnOption = (body[2] & 0x02) != 0;
    Reply reply = ok(responseMessage(head.layout, {}, 0, kStatusOk, config.signOnLevel),
                     "prepared, wait " + std::to_string(waitTime) + " s");
    reply.integrated = request;
    return reply;
}

}  // namespace

bool nextListResponse(const ServerConfig& served, ListAnswer& answer, Bytes& out) {
    if (answer.made >= answer.responses) return false;
    const size_t size = listSize(served, answer);
    const size_t per = perResponse(answer);
    Bytes body;
    size_t taken = 0;
    size_t i = answer.next;
    for (; i < size && taken < per; ++i) {
        if (!inList(served, answer, i)) continue;
        if (answer.kind == ListAnswer::Kind::names) {
            Bytes record(kNameRecordSize, 0);
            writeText(record.data(), record.size(),
                      answer.madeUpNames != 0 ? "fault-" + std::to_string(i)
                                              : served.hostDefinitions[i]);  // checked on load
            body.insert(body.end(), record.begin(), record.end());
        } else {
            const Bytes record = hostInfoRecord(served.hostInfo[i], answer.longRecords);
            body.insert(body.end(), record.begin(), record.end());
        }
        ++taken;
    }
    answer.next = i;
    ++answer.made;
    const uint16_t more = answer.made < answer.responses ? 1 : 0;
    out = responseMessage(answer.layout, body, more, kStatusOk, answer.serverLevel);
    return true;
}

// For none the reply comes back with neither bytes nor a list.
Reply faultyAnswer(const ServerConfig& config, FaultConfig::Malformed kind, Layout layout) {
    const uint16_t level = config.protocolLevel;
    Reply reply;
    switch (kind) {
        case FaultConfig::Malformed::messageLengthBelowHead:
            reply.bytes = responseMessage(layout, {}, 0, kStatusOk, level);
            // Overwrites the length after the message is built, so this field alone is wrong.
            put16(reply.bytes.data(), headOffsets(layout).messageLength, 200);
            reply.note = "fault: messageLength 200";
            break;
        case FaultConfig::Malformed::bodyOverLimit:
            reply.bytes = responseMessage(layout, Bytes(kMaxBody + 1, 0x5A), 0, kStatusOk, level);
            reply.note = "fault: a body of " + std::to_string(kMaxBody + 1) + " bytes";
            break;
        case FaultConfig::Malformed::endlessList: {
            ListAnswer answer;
            answer.kind = ListAnswer::Kind::names;
            answer.layout = layout;
            answer.serverLevel = level;
            // The names are generated as "fault-0" to "fault-32767", independent of the configured
            // definitions, and go out through the normal paging.
            answer.madeUpNames = 32768;
            reply = listReply(config, std::move(answer), " names, a fault: one beyond the limit");
            break;
        }
        case FaultConfig::Malformed::cutHead:
            reply.bytes = responseMessage(layout, {}, 0, kStatusOk, level);
            reply.bytes.resize(kHeadSize / 2);
            reply.note = "fault: a cut head";
            break;
        case FaultConfig::Malformed::none:
            break;
    }
    return reply;
}

// Reads the same field width as passwordSignOn. An unset result means either another command or an
// unterminated name; the caller cannot tell which.
std::optional<std::string> signOnUserName(const RequestHead& head, const uint8_t* body) {
    if (head.commandCode != CMD_SIGNON_PASSWORD) return std::nullopt;
    return readText(body, head.layout == Layout::extended ? 65 : 21);
}

// The status is stored twice, in the message for the client and in the Reply for the caller.
Reply refusal(Layout layout, uint16_t status, uint16_t serverLevel, std::string note) {
    Reply reply;
    reply.bytes = responseMessage(layout, {}, 0, status, serverLevel);
    reply.status = status;
    reply.note = std::move(note);
    return reply;
}

// Both layouts share the same offsets, so the short one keeps a zero gap at 400 to 415 where the
// long one has the IPv6 address. Each text field holds 131 characters and a terminator.
Bytes hostInfoRecord(const HostInfoConfig& host, bool longLayout) {
    Bytes record(longLayout ? kLongRecordSize : kShortRecordSize, 0);
    uint8_t* r = record.data();
    writeText(r + 0, 132, host.text1);
    put32(r, 132, host.value1);
    writeText(r + 136, 132, host.text2);
    writeText(r + 268, 132, host.text3);
    if (longLayout) std::memcpy(r + 400, host.ipv6.data(), 16);
    std::memcpy(r + 416, host.ipv4.data(), 4);
    put32(r, 420, host.value2);
    r[424] = host.stateBits;
    // Ten values fill 428 to 467, so the long layout's three 16-byte blocks start at 468 and end
    // at 515.
    for (size_t i = 0; i < host.values.size(); ++i) put32(r, 428 + 4 * i, host.values[i]);
    if (longLayout) {
        std::memcpy(r + 468, host.block1.data(), 16);
        std::memcpy(r + 484, host.block2.data(), 16);
        std::memcpy(r + 500, host.block3.data(), 16);
    }
    return record;
}

Reply handleRequest(const ServerConfig& config, const ServerConfig& served, Session& session,
                    const RequestHead& head, const uint8_t* body) {
    switch (head.commandCode) {
        case CMD_SERVER_INFO:
            return serverInfo(config);
        case CMD_SIGNON_PASSWORD:
            session.signedOn = false;
            return passwordSignOn(config, session, head, body);
        case CMD_SIGNON_INTEGRATED:
            session.signedOn = false;
            return integratedSignOn(config, head, body);
        default:
            break;
    }
    const Layout layout = head.layout;
    if (config.requireSignOn && !session.signedOn) {
        return refusal(layout, kStatusNotSignedOn, config.protocolLevel, "not signed on");
    }
    // A session serves the user who signed it on, and no one else by name. An
    // empty name names no one: the library sends one where the caller gave no
    // name (the lists, for instance), and it is served as the session's user.
    const bool namesSomeoneElse =
        !head.userName || (!head.userName->empty() && *head.userName != session.user);
    if (session.signedOn && namesSomeoneElse) {
        return refusal(layout, kStatusNotSignedOn, config.protocolLevel,
                       "head names another user than the one signed on");
    }
    switch (head.commandCode) {
        case CMD_ENVIRONMENT:
            return environment(config, served, layout);
        case CMD_WEB_SERVER_INFO:
            return webServerInfo(config, served);
        case CMD_HOST_DEFINITIONS:
            return hostDefinitions(config, served, layout);
        case CMD_HOST_INFO:
            return hostInfo(config, served, head, nullptr);
        case CMD_HOST_INFO_NAMED: {
            const std::optional<std::string> name = namedBody(body);
            if (!name) {
                return refusal(layout, kStatusMalformed, config.protocolLevel,
                               "empty or unterminated name");
            }
            return hostInfo(config, served, head, &*name);
        }
        case CMD_START_MULTI_HOST:
            session.multiHostName.clear();
            return ok(responseMessage(layout, {}, 0, kStatusOk, config.protocolLevel),
                      "multi-host start");
        case CMD_START_MULTI_HOST_NAMED: {
            const std::optional<std::string> name = namedBody(body);
            if (!name) {
                return refusal(layout, kStatusMalformed, config.protocolLevel,
                               "empty or unterminated name");
            }
            session.multiHostName = *name;
            return ok(responseMessage(layout, {}, 0, kStatusOk, config.protocolLevel),
                      "multi-host start for " + *name);
        }
        case CMD_LOGOUT:
            session.signedOn = false;
            session.user.clear();
            return ok(responseMessage(layout, {}, 0, kStatusOk, config.protocolLevel),
                      "signed off");
        default:
            return refusal(layout, kStatusUnknownCommand, config.protocolLevel, "unknown command");
    }
}

}  // namespace tvbase::server
