/*
 * Collects engine messages, low-level library messages and failed asserts in one list that tests
 * can query. The constructor hooks all three sources and makes the object the active capture; the
 * destructor undoes this. Captures may nest, with the innermost recording, so they must be
 * destroyed in reverse order of creation.
 */
#include "messagecapture.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomessage.hpp>
#include <kesto/vassert.hpp>

#include <cstdio>

namespace qtest
{
namespace
{
MessageCapture* g_pActive = nullptr;

int OnEngineMessage(const char* text, QelApiMessageType_e type, void* userData)
{
    auto* capture = static_cast<MessageCapture*>(userData);
    // An outer capture's callback stays registered while an inner one lives; this check keeps it
    // from recording too. The cast keeps the number, so both enums must agree in value.
    if (capture == g_pActive)
        capture->Record(CapturedKind(type), text);
    return 0; // suppress the default output, fatal errors included
}

void OnKestoMessage(int kind, const char* text)
{
    // Every kind other than a warning is filed as a system message.
    if (g_pActive)
        g_pActive->Record(kind == KESTO_MSG_WARNING ? kWarning : kSystem, text);
}

int OnAssert(const char* file, int line, const char* expression)
{
    if (g_pActive)
    {
        // Longer assert texts are cut to 1023 characters.
        char text[1024];
        std::snprintf(text, sizeof(text), "%s(%d): %s", file, line, expression);
        g_pActive->Record(kAssert, text);
    }
    return 0;
}
} // namespace

MessageCapture::MessageCapture() : m_pOuter(g_pActive)
{
    g_pActive = this;
    Quelta::Error.AddCallback(OnEngineMessage, this);
    m_pPreviousMessageHandler = reinterpret_cast<void*>(KestoSetMessageHandler(OnKestoMessage));
    m_pPreviousAssertHandler = reinterpret_cast<void*>(KestoSetAssertHandler(OnAssert));
}

MessageCapture::~MessageCapture()
{
    // Puts back the handlers found at construction, which for a nested capture are the same
    // functions, now feeding the outer one.
    KestoSetAssertHandler(reinterpret_cast<KestoAssertHandler>(m_pPreviousAssertHandler));
    KestoSetMessageHandler(reinterpret_cast<KestoMessageHandler>(m_pPreviousMessageHandler));
    Quelta::Error.RemoveCallback(OnEngineMessage, this);
    g_pActive = m_pOuter;
}

void MessageCapture::Record(CapturedKind kind, const char* text)
{
    // Null text is stored as an empty message. Only line ends at the tail go: "a\nb\r\n" becomes
    // "a\nb".
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    m_messages.push_back({kind, std::move(line)});
}

int MessageCapture::Count(CapturedKind kind) const
{
    int count = 0;
    for (const CapturedMessage& message : m_messages)
        if (message.kind == kind)
            ++count;
    return count;
}

bool MessageCapture::Contains(CapturedKind kind, std::string_view text) const
{
    // Matches a case-sensitive substring, so an empty text matches the first message of the kind.
    for (const CapturedMessage& message : m_messages)
        if (message.kind == kind && message.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::string MessageCapture::Dump() const
{
    // Indexed by the kind's value, so the order must follow the enum.
    static const char* const kNames[] = {"system", "warning", "fatal", "assert"};
    std::string out;
    for (const CapturedMessage& message : m_messages)
        out += std::string(kNames[message.kind]) + ": " + message.text + "\n";
    return out;
}

} // namespace qtest
