#include "worker_protocol.h"

#include <algorithm>

namespace tvbase::web::worker {

namespace {

// Reads the fields of one frame; every read checks what is left first, and a
// failed one leaves the cursor failed for good.
class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    bool u8(uint8_t* v) {
        if (!take(1)) return false;
        *v = byte(0);
        return advance(1);
    }
    bool u16(uint16_t* v) {
        if (!take(2)) return false;
        *v = static_cast<uint16_t>(byte(0) << 8 | byte(1));
        return advance(2);
    }
    bool u32(uint32_t* v) {
        if (!take(4)) return false;
        *v = uint32_t{byte(0)} << 24 | uint32_t{byte(1)} << 16 | uint32_t{byte(2)} << 8 | byte(3);
        return advance(4);
    }
    bool text(std::string* v) {
        uint16_t size = 0;
        if (!u16(&size) || !take(size)) return false;
        v->assign(bytes_.substr(at_, size));
        return advance(size);
    }
    std::string_view rest() const { return ok_ ? bytes_.substr(at_) : std::string_view(); }
    bool atEnd() const { return ok_ && at_ == bytes_.size(); }

  private:
    bool take(size_t n) {
        if (ok_ && bytes_.size() - at_ >= n) return true;
        ok_ = false;
        return false;
    }
    bool advance(size_t n) {
        at_ += n;
        return true;
    }
    uint8_t byte(size_t i) const { return static_cast<uint8_t>(bytes_[at_ + i]); }

    std::string_view bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

void putU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

void putU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Texts longer than a u16 never come from the front: its inputs are checked
// far shorter. One is cut rather than written with a wrong length.
void putText(std::string& out, const std::string& text) {
    const size_t size = std::min<size_t>(text.size(), 0xffff);
    putU16(out, static_cast<uint16_t>(size));
    out.append(text, 0, size);
}

std::string framed(std::string body) {
    std::string frame;
    frame.reserve(4 + body.size());
    putU32(frame, static_cast<uint32_t>(body.size()));
    frame += body;
    return frame;
}

}  // namespace

uint32_t frameLength(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string encodeCall(const Call& call) {
    std::string body;
    body.push_back(static_cast<char>(call.op));
    switch (call.op) {
        case Op::signOn:
            putText(body, call.host);
            putU16(body, call.port);
            putText(body, call.user);
            putText(body, call.password);
            putU32(body, call.timeoutMs);
            break;
        case Op::hosts:
        case Op::multiHost:
        case Op::keyPhrase:
            putText(body, call.text);
            break;
        default:
            break;
    }
    return framed(std::move(body));
}

std::string answerHead(const Answer& answer) {
    std::string head;
    putU32(head, static_cast<uint32_t>(3 + answer.document.size()));
    putU16(head, static_cast<uint16_t>(answer.status));
    head.push_back(static_cast<char>(answer.flags));
    return head;
}

std::string encodeAnswer(const Answer& answer) {
    return answerHead(answer) + answer.document;
}

bool decodeCall(std::string_view bytes, Call* call) {
    Cursor in(bytes);
    uint8_t op = 0;
    if (!in.u8(&op)) return false;
    call->op = static_cast<Op>(op);
    switch (call->op) {
        case Op::signOn:
            if (!in.text(&call->host) || !in.u16(&call->port) || !in.text(&call->user) ||
                !in.text(&call->password) || !in.u32(&call->timeoutMs))
                return false;
            break;
        case Op::hosts:
        case Op::multiHost:
        case Op::keyPhrase:
            if (!in.text(&call->text)) return false;
            break;
        case Op::environment:
        case Op::webServer:
        case Op::hostDefinitions:
        case Op::logout:
        case Op::hostCounts:
        case Op::reconnect:
            break;
        default:
            return false;
    }
    return in.atEnd();
}

bool decodeAnswer(std::string_view bytes, Answer* answer) {
    Cursor in(bytes);
    uint16_t status = 0;
    if (!in.u16(&status) || !in.u8(&answer->flags)) return false;
    if (status < 100 || status > 599) return false;
    answer->status = status;
    answer->document.assign(in.rest());
    return true;
}

}  // namespace tvbase::web::worker
