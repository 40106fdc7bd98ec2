#include "worker_documents.h"

#include <cstring>

#include "client/records.h"
#include "json_text.h"

namespace tvbase::web {

namespace {

// Room for one record's text: its names and texts, and the rest at its
// longest (the members' names, two addresses, eleven numbers of ten digits).
// Reserved once so the list never reallocates; pages never written stay free.
size_t recordRoom(const HostInfoEntry& entry) {
    return 320 + ::strnlen(entry.text1, sizeof entry.text1) +
           ::strnlen(entry.text2, sizeof entry.text2) + ::strnlen(entry.text3, sizeof entry.text3);
}

// The members in the order of the small documents (their names sorted).
void writeHost(JsonText& out, const client::HostRecord& record) {
    out.beginObject();
    out.key("ipv4");
    out.string(record.ipv4);
    out.key("ipv6");
    out.string(record.ipv6);
    out.key("name");
    out.string(record.name);
    out.key("state");
    out.number(record.state);
    out.key("text2");
    out.string(record.text2);
    out.key("text3");
    out.string(record.text3);
    out.key("value1");
    out.number(record.value1);
    out.key("value2");
    out.number(record.value2);
    out.key("values");
    out.beginArray();
    for (const uint32_t value : record.values) out.number(value);
    out.endArray();
    out.endObject();
}

}  // namespace

std::string hostListDocument(const std::string& group, const std::vector<HostInfoEntry>& entries) {
    size_t room = 64 + group.size();
    for (const HostInfoEntry& entry : entries) room += recordRoom(entry);
    JsonText out(room);
    out.beginObject();
    out.key("count");
    out.number(static_cast<uint64_t>(entries.size()));
    out.key("group");
    out.string(group);
    out.key("hosts");
    out.beginArray();
    for (const HostInfoEntry& entry : entries) writeHost(out, client::readHostRecord(entry, ""));
    out.endArray();
    out.endObject();
    return out.take();
}

std::string definitionListDocument(const std::vector<std::string>& names) {
    size_t room = 64;
    for (const std::string& name : names) room += name.size() + 3;
    JsonText out(room);
    out.beginObject();
    out.key("count");
    out.number(static_cast<uint64_t>(names.size()));
    out.key("names");
    out.beginArray();
    for (const std::string& name : names) out.string(name);
    out.endArray();
    out.endObject();
    return out.take();
}

}  // namespace tvbase::web
