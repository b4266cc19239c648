// Test support: records what the engine and the base library report, so tests can assert on it.
//
// A MessageCapture registers a message callback with Quelta::Error that suppresses the default
// output (so a fatal error does not end the test process) and records every message, and it takes
// over the base library's message hook and assertion handler for its lifetime. Captures nest: the
// innermost one records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qtest
{

enum CapturedKind
{
    kSystem = 0,  // QEL_MSGTYPE_SYSTEM and the base library's system messages
    kWarning = 1, // QEL_MSGTYPE_WARNING and the base library's warnings
    kFatal = 2,   // QEL_MSGTYPE_FATALERROR
    kAssert = 3   // VAssert reports ("file(line): expression")
};

struct CapturedMessage
{
    CapturedKind kind;
    std::string text;
};

class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    const std::vector<CapturedMessage>& Messages() const { return m_messages; }
    int Count(CapturedKind kind) const;
    // True when a message of the kind contains the text.
    bool Contains(CapturedKind kind, std::string_view text) const;
    void Clear() { m_messages.clear(); }
    // Every message, one per line, for failure output.
    std::string Dump() const;

    void Record(CapturedKind kind, const char* text);

private:
    std::vector<CapturedMessage> m_messages;
    MessageCapture* m_pOuter = nullptr;
    void* m_pPreviousMessageHandler = nullptr;
    void* m_pPreviousAssertHandler = nullptr;
};

} // namespace qtest
