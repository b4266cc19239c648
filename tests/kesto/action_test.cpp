// Console actions: argument lists, broadcasters, command registration per module and execution.
#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/varglist.hpp>
#include <kesto/vbroadcaster.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Tests the console from the command line text up to the printed result. A line is split into a
// command name and arguments, the manager looks the name up among the commands of registered
// modules, creates the action, runs it and frees it, and what the action prints goes to the
// receivers of the manager's broadcaster. The module, types and commands defined here are static
// and shared by the manager tests, while each test makes its own manager, so a module registered
// in one must be unregistered again.
std::vector<std::string> Tokens(const VArgList& args)
{
    std::vector<std::string> tokens{args.GetCommand()};
    for (int i = 1; i <= args.GetArgCount(); ++i)
        tokens.push_back(args.AsString(i));
    return tokens;
}

// Collects what a broadcaster delivers. Warnings get a "W:" prefix so that one list shows both the
// order and the kind. The callback is static and finds its object through the user data pointer,
// so the object has to outlive the receiver's registration.
struct Received
{
    std::vector<std::string> lines;
    static void Callback(void* userData, int kind, const char* text)
    {
        static_cast<Received*>(userData)->lines.push_back((kind == VBROADCAST_WARNING ? "W:" : "") +
                                                          std::string(text));
    }
};

VModule g_ActionModule = {1,       "ActionTests", "test",  "action test commands",
                          nullptr, nullptr,       nullptr, nullptr};

// "Echo a b" prints its arguments and returns their number (0 without arguments: a failure).
class EchoAction : public VAction
{
public:
    VType* GetTypeId() const override { return &classEchoAction; }
    int Do(VArgList& args) override
    {
        // Counted here and not in a constructor, so the counter is the number of actions that have
        // run and are not yet destroyed. It returns to 0 only if each action that ran is also
        // freed.
        ++g_iLive;
        for (int i = 1; i <= args.GetArgCount(); ++i)
            Print("%s", args.AsString(i));
        if (args.GetArgCount() == 0)
            PrintWarning("Syntax: Echo [text]\n");
        return args.GetArgCount();
    }
    ~EchoAction() override { --g_iLive; }
    static VTypedObject* Create() { return K_NEW EchoAction; }
    static VType classEchoAction;
    static int g_iLive;
};
int EchoAction::g_iLive = 0;
VType EchoAction::classEchoAction = {"EchoAction", &EchoAction::Create,    sizeof(EchoAction),
                                     0xFFFF,       &VAction::classVAction, &g_ActionModule};

VTypedObject* CreatePlain()
{
    return K_NEW VTypedObject;
}
// A valid type record whose base is VTypedObject instead of VAction. The Broken command refers to
// it, to show that such a type is not run as an action.
VType g_NotAnAction = {
    "NotAnAction", &CreatePlain, sizeof(VTypedObject), 0, &VTypedObject::classVTypedObject, &g_ActionModule};

// Constructing a command links it to its module, with no manager involved. The order matters:
// Broken comes last and is therefore the module's last action, which a test below relies on.
VActionType g_EchoCommand(&g_ActionModule, "Echo", &EchoAction::classEchoAction, nullptr, nullptr);
VActionType g_BrokenCommand(&g_ActionModule, "Broken", &g_NotAnAction, nullptr, nullptr);
} // namespace

TEST(VArgList, SplitsAtBlanksAndTabsWithQuotesGrouping)
{
    // Quotes group text without ending a token, so a"b c"d gives the single token "ab cd". An
    // empty pair still yields an argument, and a quote that is never closed runs to the end of the
    // line.
    const struct
    {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"VHLoadWorld  maps\\test", {"VHLoadWorld", "maps\\test"}},
        {"\tcmd\ta  b\t", {"cmd", "a", "b"}},
        {"cmd \"two words\" x", {"cmd", "two words", "x"}},
        {"cmd a\"b c\"d", {"cmd", "ab cd"}},
        {"cmd \"\" x", {"cmd", "", "x"}},
        {"cmd \"runs to the end", {"cmd", "runs to the end"}},
        {"solo", {"solo"}},
    };
    for (const auto& c : cases)
    {
        VArgList args(c.line);
        EXPECT_EQ(Tokens(args), c.tokens) << c.line;
    }
    // A line of nothing but blanks gives an empty command name, not a null one, and no arguments.
    VArgList empty("  \t ");
    EXPECT_EQ(empty.GetArgCount(), 0);
    EXPECT_STREQ(empty.GetCommand(), "");
    EXPECT_FALSE(empty.Parse(nullptr));
}

TEST(VArgList, LongTokensAreCutWithAWarning)
{
    qtest::MessageCapture capture;
    // Of the 300 characters 259 are kept. The other 41 are dropped and do not spill into a token
    // of their own, so argument 2 is still "next".
    std::string line = "cmd " + std::string(300, 'z') + " next";
    VArgList args(line.c_str());
    EXPECT_EQ(std::string(args.AsString(1)), std::string(259, 'z'));
    EXPECT_STREQ(args.AsString(2), "next");
    EXPECT_EQ(capture.Count(qtest::kWarning), 1);
}

TEST(VArgList, NumbersAndFlags)
{
    // Arguments count from 1, so 12 has index 1, 010 has index 10, -o has 11, --only has 12 and
    // the final -x has 15.
    VArgList args("cmd 12 -5 +7 0x1F 1.5 abc 1e3 0x - 010 -o --only -only 99999999999 -x");
    // Text that is not a whole number gives 0 as an integer: 1.5 becomes 0, not 1. A leading zero
    // does not mean octal, so 010 is 10. A number too large for int stops at 2147483647, while its
    // float value stays about 1e11.
    const struct
    {
        int index;
        bool isInt, isFloat;
        int asInt;
        float asFloat;
    } cases[] = {
        {1, true, true, 12, 12.0f},   {2, true, true, -5, -5.0f},          {3, true, true, 7, 7.0f},
        {4, true, true, 31, 31.0f},   {5, false, true, 0, 1.5f},           {6, false, false, 0, 0.0f},
        {7, false, true, 0, 1000.0f}, {8, false, false, 0, 0.0f},          {9, false, false, 0, 0.0f},
        {10, true, true, 10, 10.0f},  {14, true, true, 2147483647, 1e11f},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(args.IsInt(c.index), c.isInt) << args.AsString(c.index);
        EXPECT_EQ(args.IsFloat(c.index), c.isFloat) << args.AsString(c.index);
        EXPECT_EQ(args.AsInt(c.index), c.asInt) << args.AsString(c.index);
        EXPECT_FLOAT_EQ(args.AsFloat(c.index), c.asFloat) << args.AsString(c.index);
    }
    EXPECT_TRUE(args.IsString(15));
    EXPECT_FALSE(args.IsString(16));
    EXPECT_FALSE(args.IsString(0)) << "the command name is no argument";
    EXPECT_STREQ(args.AsString(16), "");
    EXPECT_EQ(args.GetFlagIndex("o", "only"), 11);
    // No argument matches the short name q, so the long name decides, and --only at 12 comes
    // before -only at 13.
    EXPECT_EQ(args.GetFlagIndex("q", "only"), 12);
    EXPECT_EQ(args.GetFlagIndex("x", "extra"), 15);
    EXPECT_EQ(args.GetFlagIndex("5", "five"), 0) << "-5 is a number";
    EXPECT_EQ(args.GetFlagIndex("z", "zz"), 0);
    // A long name is also accepted after a single dash. The short name may itself have several
    // characters, and the long one may be null.
    VArgList single("cmd -only");
    EXPECT_EQ(single.GetFlagIndex("o", "only"), 1);
    EXPECT_EQ(single.GetFlagIndex("only", nullptr), 1);
}

TEST(VBroadcaster, DeliversInOrderAndRemovalTakesEffectAtOnce)
{
    VBroadcaster broadcaster;
    std::vector<std::string> log;
    // Each listener logs its name with the text and can remove a receiver from inside its
    // callback, so the list changes while the broadcaster is still going through it.
    struct Listener
    {
        std::vector<std::string>* log;
        std::string name;
        VBroadcaster* broadcaster;
        VReceiver* removeOnReceive = nullptr;
        VReceiver receiver;
        static void Callback(void* self, int, const char* text)
        {
            auto* listener = static_cast<Listener*>(self);
            listener->log->push_back(listener->name + ":" + text);
            if (listener->removeOnReceive)
                listener->broadcaster->Remove(listener->removeOnReceive);
        }
    };
    Listener a{&log, "a", &broadcaster}, b{&log, "b", &broadcaster}, c{&log, "c", &broadcaster};
    for (Listener* listener : {&a, &b, &c})
        listener->receiver.SetCallback(&Listener::Callback, listener);
    broadcaster.Add(&a.receiver);
    broadcaster.Add(&b.receiver);
    broadcaster.Add(&a.receiver); // no effect
    broadcaster.Add(&c.receiver);
    EXPECT_EQ(broadcaster.GetReceiverCount(), 3);
    // a is served first and takes c out before c's turn, so c misses even the message being
    // delivered. b, which stands between them, must not be skipped.
    a.removeOnReceive = &c.receiver; // c is removed while the first message is delivered
    broadcaster.Broadcast(0, "one");
    broadcaster.Broadcast(0, "two");
    EXPECT_EQ(log, (std::vector<std::string>{"a:one", "b:one", "a:two", "b:two"}));
    EXPECT_EQ(broadcaster.GetReceiverCount(), 2);
    EXPECT_FALSE(broadcaster.Contains(&c.receiver));
    broadcaster.Remove(&c.receiver); // not listed: nothing
    broadcaster.Remove(&a.receiver);
    broadcaster.Remove(&b.receiver);
    EXPECT_EQ(broadcaster.GetReceiverCount(), 0);
}

TEST(VActionManager, CommandsOfARegisteredModuleRunByName)
{
    VActionManager manager;
    Received received;
    VReceiver receiver;
    receiver.SetCallback(&Received::Callback, &received);
    manager.GetBroadcaster().Add(&receiver);

    EXPECT_EQ(manager.FindAction("Echo"), nullptr) << "not callable before the module is registered";
    EXPECT_EQ(manager.Execute("Echo a", 0, 0), 0);
    // The commands were linked to the module long before this call; registering the module is what
    // lets this manager find them. Names are matched without regard to case.
    ASSERT_TRUE(manager.RegisterModule(&g_ActionModule));
    EXPECT_EQ(manager.FindAction("ECHO"), &g_EchoCommand);
    EXPECT_EQ(manager.FindAction("NoSuchCommand"), nullptr);

    EXPECT_EQ(manager.Execute("echo first \"second arg\"", 0, 0), 2);
    EXPECT_EQ(manager.Execute("Echo", 0, 0), 0) << "Do's result is the command's";
    EXPECT_EQ(manager.Execute("Unknown 1 2", 0, 0), 0);
    EXPECT_EQ(manager.Execute("", 0, 0), 0);
    EXPECT_EQ(EchoAction::g_iLive, 0) << "the manager frees every action it made";
    // Neither the unknown command nor the empty line added anything here. Only the two arguments
    // and the syntax warning arrived.
    EXPECT_EQ(received.lines, (std::vector<std::string>{"first", "second arg", "W:Syntax: Echo [text]\n"}));

    received.lines.clear();
    // A second argument of 1 sends the command line to the receivers ahead of the output.
    // InternalLogActivate(true) has the same effect on calls that pass 0.
    EXPECT_EQ(manager.Execute("Echo x", 1, 0), 1);
    manager.InternalLogActivate(true);
    EXPECT_EQ(manager.Execute("Echo y", 0, 0), 1);
    manager.InternalLogActivate(false);
    EXPECT_EQ(received.lines, (std::vector<std::string>{"Echo x", "x", "Echo y", "y"}));

    {
        qtest::MessageCapture capture;
        EXPECT_EQ(manager.Execute("Broken", 0, 0), 0);
        EXPECT_EQ(capture.Count(qtest::kWarning), 1) << "a record that is not an action is refused";
    }

    ASSERT_TRUE(manager.UnregisterModule(&g_ActionModule));
    EXPECT_EQ(manager.Execute("Echo a", 0, 0), 0);
    // Locals are destroyed in reverse order, so the receiver goes before the manager. Taking it
    // out first keeps the broadcaster from holding a pointer to a destroyed object.
    manager.GetBroadcaster().Remove(&receiver);
}

TEST(VActionManager, ModuleMisuseAssertsAndCleanupUnregisters)
{
    VActionManager manager;
    {
        qtest::MessageCapture capture;
        EXPECT_TRUE(manager.RegisterModule(&g_ActionModule));
        EXPECT_FALSE(manager.RegisterModule(&g_ActionModule));
        VModule other = {1, "Other", "test", "never registered", nullptr, nullptr, nullptr, nullptr};
        EXPECT_FALSE(manager.UnregisterModule(&other));
        // One assert comes from registering the module twice and one from removing a module that
        // was never added. The valid first registration raises none.
        EXPECT_EQ(capture.Count(qtest::kAssert), 2);
    }
    {
        // The guard does its work when this scope ends. It is given only the module, yet the
        // manager no longer lists the module afterwards.
        VModuleCleanup cleanup(&g_ActionModule);
    }
    EXPECT_FALSE(manager.IsModuleRegistered(&g_ActionModule));
    EXPECT_EQ(manager.GetModuleCount(), 0);
}

TEST(VActionManager, ACommandObjectTakesItselfOutWhenDestroyed)
{
    VActionManager manager;
    manager.RegisterModule(&g_ActionModule);
    {
        // Created after its module was registered, and still callable at once without registering
        // again.
        VActionType later(&g_ActionModule, "Later", &EchoAction::classEchoAction, nullptr, "Later [x]");
        EXPECT_EQ(manager.Execute("later x", 0, 0), 1);
        EXPECT_STREQ(later.GetSyntax(), "Later [x]");
    }
    EXPECT_EQ(manager.FindAction("Later"), nullptr);
    // The destructor has unlinked the command, so the end of the module's list is Broken again. A
    // pointer left here would refer to an object that no longer exists.
    EXPECT_EQ(g_ActionModule.m_pLastAction, &g_BrokenCommand);
    EXPECT_NE(manager.FindAction("Echo"), nullptr);
    manager.UnregisterModule(&g_ActionModule);
}

TEST(VActionManager, PrintWithoutReceiversGoesToTheMessageHook)
{
    VActionManager manager;
    qtest::MessageCapture capture;
    // With no receiver listed, the formatted text goes to the message hook as a system message,
    // and PrintWarning keeps its kind there as a warning.
    manager.Print("Overall resources : %i", 3);
    manager.PrintWarning("careful");
    ASSERT_EQ(capture.Messages().size(), 2u);
    EXPECT_EQ(capture.Messages()[0].kind, qtest::kSystem);
    EXPECT_EQ(capture.Messages()[0].text, "Overall resources : 3");
    EXPECT_EQ(capture.Messages()[1].kind, qtest::kWarning);
    EXPECT_EQ(capture.Messages()[1].text, "careful");
}
