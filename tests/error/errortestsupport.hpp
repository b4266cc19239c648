// Shared by the error service's tests.
#pragma once

#include <gtest/gtest.h>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/queltaapp.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace errortest
{

struct Recorded
{
    QelApiMessageType_e type;
    std::string text;
    bool operator==(const Recorded&) const = default;
};

inline void PrintTo(const Recorded& recorded, std::ostream* out)
{
    *out << "{" << int(recorded.type) << ", \"" << recorded.text << "\"}";
}

// A message callback that records the exact texts and answers with `result` (0: take over).
struct Recorder
{
    explicit Recorder(int result = 0) : result(result) { Quelta::Error.AddCallback(Callback, this); }
    ~Recorder() { Quelta::Error.RemoveCallback(Callback, this); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    static int Callback(const char* text, QelApiMessageType_e type, void* userData)
    {
        auto* self = static_cast<Recorder*>(userData);
        self->messages.push_back({type, text});
        return self->result;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Recorded& message : messages)
            texts.push_back(message.text);
        return texts;
    }

    int result;
    std::vector<Recorded> messages;
};

// An application whose input the error service releases and restores.
class FakeApp : public QueltaApp_cl
{
public:
    bool InitInput() override
    {
        ++initCalls;
        input = true;
        return true;
    }
    bool DeInitInput() override
    {
        ++deInitCalls;
        input = false;
        std::fputs("input released\n", stderr);
        return true;
    }
    bool IsInputInitialized() override { return input; }

    bool input = true;
    int initCalls = 0;
    int deInitCalls = 0;
};

inline std::string ReadFile(const char* name)
{
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool FileExists(const char* name)
{
    return std::ifstream(name).good();
}

inline std::string ReadLogBuffer()
{
    std::vector<char> buffer(QelError_cl::LOG_BUFFER_SIZE);
    int length = Quelta::Error.GetLogBuffer(buffer.data(), int(buffer.size()));
    return std::string(buffer.data(), size_t(length));
}

// Every test starts with a freshly started service and no log file.
class ErrorServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The log window is standard error, which these tests read: not silenced from outside.
        unsetenv("KESTO_LOG_WINDOW");
        Quelta::Error.DeInit();
        Quelta::Error.Init();
        std::remove("Quelta.log");
    }
    void TearDown() override
    {
        Quelta::Error.DeInit();
        Quelta::Error.Init();
    }
};

} // namespace errortest
