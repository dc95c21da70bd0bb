// SPDX-License-Identifier: Apache-2.0
// pirnel against a real server: set, query and list modes, its help text
// built from the server's components, and the server's log honouring what
// it switches.
#include <string>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// Three components, the second one on; the server knows no component 4.
const char* kThreeComponents = R"({"debug": {"components": [
    {"name": "alpha"}, {"name": "beta", "enabled": true}, {"name": "gamma"}]}})";

// Builds one line of the tool's listing, ending in CRLF, as the server reports a component's
// state.
std::string componentLine(const std::string& name, bool on) {
  return "Component " + name + " is " + (on ? "enabled" : "disabled") + " for debugging.\r\n";
}

// The whole expected listing for the three components: a blank CRLF line, one line per component,
// then another blank CRLF line. listing(false, true, false) is the state kThreeComponents starts
// the server in.
std::string listing(bool alpha, bool beta, bool gamma) {
  return "\r\n" + componentLine("alpha", alpha) + componentLine("beta", beta) +
         componentLine("gamma", gamma) + "\r\n";
}

// Counts occurrences of `what`. The search resumes one byte after each hit, so overlapping hits
// count: count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class Pirnel : public ServerTest {};

TEST_F(Pirnel, NoArgumentSetsComponentZeroWhichIsRefused) {
  ASSERT_TRUE(server.start(kThreeComponents));
  Result r = server.tool("pirnel");
  EXPECT_EQ(r.out, "\r\nInvalid component 0.\r\n");
  // The process exit status keeps only the low 8 bits, so the error code is masked the same way
  // before comparing.
  EXPECT_EQ(r.status, ZEMTA_E_NOT_FOUND & 0xff);
  Result d = server.tool("pirnel", {"--disable"});
  EXPECT_EQ(d.out, "\r\nInvalid component 0.\r\n");
  EXPECT_EQ(d.status, ZEMTA_E_NOT_FOUND & 0xff);
  // Both refused calls left the start state unchanged.
  EXPECT_EQ(server.tool("pirnel", {"list"}).out, listing(false, true, false));
}

TEST_F(Pirnel, SetAndDisableChangeOnlyThatComponent) {
  ASSERT_TRUE(server.start(kThreeComponents));
  Result r = server.tool("pirnel", {"--component=3"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // Only gamma changed. Beta keeps the state it was started with.
  EXPECT_EQ(server.tool("pirnel", {"list"}).out, listing(false, true, true));
  // Enabling twice is no error.
  EXPECT_EQ(server.tool("pirnel", {"-c", "3"}).status, 0);
  Result off = server.tool("pirnel", {"--component=2", "--disable"});
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(server.tool("pirnel", {"list"}).out, listing(false, false, true));
  // An unknown component is refused, in either direction.
  for (auto args : {std::vector<std::string>{"-c", "4"}, {"-c", "0x10", "-d"}}) {
    Result bad = server.tool("pirnel", args);
    EXPECT_EQ(bad.out, "\r\nInvalid component " + std::string(args[1] == "4" ? "4" : "16") +
                           ".\r\n");
    EXPECT_EQ(bad.status, ZEMTA_E_NOT_FOUND & 0xff);
  }
}

TEST_F(Pirnel, ListAndQueryModes) {
  ASSERT_TRUE(server.start(kThreeComponents));
  for (const char* word : {"list", "LIST", "List", "lIsT"}) {
    Result r = server.tool("pirnel", {word});
    EXPECT_EQ(r.out, listing(false, true, false)) << word;
    EXPECT_EQ(r.status, 0) << word;
  }
  // Component 0 with list means every component, the same as list alone.
  EXPECT_EQ(server.tool("pirnel", {"--component=0", "list"}).out, listing(false, true, false));
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // With list, an unknown component is only reported and the exit status stays 0. 4294967295 fits
  // in 32 bits and is printed signed, as -1.
  const Row rows[] = {
      {{"--component=3", "list"}, "\r\nComponent gamma is disabled for debugging.\r\n\r\n"},
      {{"list", "-c", "2"}, "\r\nComponent beta is enabled for debugging.\r\n\r\n"},
      {{"-c", "02", "list"}, "\r\nComponent beta is enabled for debugging.\r\n\r\n"},
      // Trailing characters are ignored.
      {{"-c", "1abc", "list"}, "\r\nComponent alpha is disabled for debugging.\r\n\r\n"},
      // Unknown components, 0x10 read as 16: reported, yet not an error.
      {{"--component=0x10", "list"}, "\r\nInvalid component 16.\r\n\r\n"},
      {{"--component=4", "list"}, "\r\nInvalid component 4.\r\n\r\n"},
      {{"--component=4294967295", "list"}, "\r\nInvalid component -1.\r\n\r\n"},
  };
  for (const Row& row : rows) {
    Result r = server.tool("pirnel", row.args);
    EXPECT_EQ(r.out, row.out) << row.args[0];
    EXPECT_EQ(r.status, 0) << row.args[0];
  }
}

TEST_F(Pirnel, BadCommandLinesAreArgpErrors) {
  ASSERT_TRUE(server.start(kThreeComponents));
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // Each row is refused by argp with exit status 64 before any server call. 99999999999999999999
  // does not fit and is a parse error here, unlike 4294967295, which is accepted and wraps.
  const Row rows[] = {
      {{"list", "--disable"}, "\"list\" argument invalid with 'd' option."},
      {{"--disable", "list"}, "\"list\" argument invalid with 'd' option."},
      {{"-d", "-c", "2", "LIST"}, "\"list\" argument invalid with 'd' option."},
      {{"show"}, "Unknown option \"show\""},
      {{"Lists"}, "Unknown option \"Lists\""},
      {{"list", "extra"}, "Unknown option \"extra\""},
      {{"-c", "99999999999999999999", "list"}, "Invalid component \"99999999999999999999\""},
  };
  for (const Row& row : rows) {
    Result r = server.tool("pirnel", row.args);
    EXPECT_EQ(r.status, 64) << row.message;
    EXPECT_EQ(r.out, "") << row.message;
    // The message appears in stderr, prefixed by the program name and followed by a newline. Other
    // stderr text around it is allowed.
    EXPECT_NE(r.err.find("pirnel: " + row.message + "\n"), std::string::npos) << r.err;
  }
  // Nothing was switched by the refused lines.
  EXPECT_EQ(server.tool("pirnel", {"list"}).out, listing(false, true, false));
}

TEST_F(Pirnel, HelpListsExactlyTheServersComponents) {
  ASSERT_TRUE(server.start(kThreeComponents));
  Result r = server.tool("pirnel", {"--help"});
  EXPECT_EQ(r.status, 0);
  const std::string head =
      "Usage: pirnel [OPTION...] [ list ]\n"
      "Sets or lists the debug component.\n"
      "Valid components are:\n"
      "\t 1 = alpha\n"
      "\t 2 = beta\n"
      "\t 3 = gamma\n"
      "\n"
      "  -c, --component=COMPONENT  The component ID to set or list.\n";
  // Only the head is compared exactly. The --disable line is searched for anywhere, since it sits
  // in a later option group.
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("  -d, --disable              Disables debugging for this component.\n"),
            std::string::npos)
      << r.out;
  // " = " occurs only in component lines (the options use "=" without spaces), so exactly three
  // means no component beyond the server's three is offered.
  EXPECT_EQ(count(r.out, " = "), 3u);
  Result v = server.tool("pirnel", {"--version"});
  EXPECT_EQ(v.out, "pirnel v1.0\n");
  EXPECT_EQ(v.status, 0);
}

// The whole help and usage text: the component list above the options, --disable in
// an option group of its own (sorted after group 0), argp's own options last.
TEST_F(Pirnel, HelpAndUsageAreTheOptionTableExactly) {
  ASSERT_TRUE(server.start(kThreeComponents));
  Result help = server.tool("pirnel", {"--help"});
  EXPECT_EQ(help.out,
            "Usage: pirnel [OPTION...] [ list ]\n"
            "Sets or lists the debug component.\n"
            "Valid components are:\n"
            "\t 1 = alpha\n"
            "\t 2 = beta\n"
            "\t 3 = gamma\n"
            "\n"
            "  -c, --component=COMPONENT  The component ID to set or list.\n"
            "  -d, --disable              Disables debugging for this component.\n"
            "  -?, --help                 Give this help list\n"
            "      --usage                Give a short usage message\n"
            "  -V, --version              Print program version\n"
            "\n"
            "Mandatory or optional arguments to long options are also mandatory or optional\n"
            "for any corresponding short options.\n");
  EXPECT_EQ(help.status, 0);
  Result usage = server.tool("pirnel", {"--usage"});
  // argp groups the short options that take no argument into [-d?V]. The usage line wraps after 80
  // columns, with the continuation indented.
  EXPECT_EQ(usage.out,
            "Usage: pirnel [-d?V] [-c COMPONENT] [--component=COMPONENT] [--disable]\n"
            "            [--help] [--usage] [--version] [ list ]\n");
  EXPECT_EQ(usage.status, 0);
}

TEST_F(Pirnel, DefaultComponentsAreTheServersParts) {
  // With no configuration the server uses its default eight components, all disabled.
  ASSERT_TRUE(server.start());
  Result r = server.tool("pirnel", {"--help"});
  EXPECT_NE(r.out.find("Valid components are:\n\t 1 = rpc\n\t 2 = flow\n\t 3 = group\n\t 4 = oam\n"
                       "\t 5 = tunnel\n\t 6 = event\n\t 7 = shell\n\t 8 = state\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(server.tool("pirnel", {"list"}).out,
            "\r\n" + componentLine("rpc", false) + componentLine("flow", false) +
                componentLine("group", false) + componentLine("oam", false) +
                componentLine("tunnel", false) + componentLine("event", false) +
                componentLine("shell", false) + componentLine("state", false) + "\r\n");
}

// Twenty 60-character names ("c01" plus 57 x's), so each help line "\t N = name\n" takes 67 bytes
// and the list overflows the help text buffer.
TEST_F(Pirnel, ManyLongNamesFillTheHelpWithoutOverrun) {
  std::string comps;
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) {
    std::string name = (i < 10 ? "c0" : "c") + std::to_string(i) + std::string(57, 'x');
    names.push_back(name);
    comps += std::string(i > 1 ? "," : "") + R"({"name": ")" + name + "\"}";
  }
  ASSERT_TRUE(server.start(R"({"debug": {"components": [)" + comps + "]}}"));
  Result r = server.tool("pirnel", {"--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 57 bytes of heading, three whole lines of 67, then the fourth cut where
  // the 300-byte buffer ends (299 characters and the NUL); nothing after it.
  const std::string doc = "Sets or lists the debug component.\nValid components are:\n\t 1 = " +
                          names[0] + "\n\t 2 = " + names[1] + "\n\t 3 = " + names[2] + "\n\t 4 = " +
                          names[3].substr(0, 35);
  // 57 + 3 × 67 + 6 ("\t 4 = ") + 35 = 299, the most that fits before the NUL.
  ASSERT_EQ(doc.size(), 299u);
  // 35 is the length of the usage line with its newline. The extra 1 is the newline argp puts
  // after the cut text.
  EXPECT_EQ(r.out.substr(0, 35 + doc.size() + 1),
            "Usage: pirnel [OPTION...] [ list ]\n" + doc + "\n")
      << r.out;
  // The fourth name never appears whole, and neither do any later ones.
  EXPECT_EQ(r.out.find(names[3]), std::string::npos);
  EXPECT_NE(r.out.find("  -c, --component=COMPONENT"), std::string::npos);
  // The tool itself still works, and lists every name whole.
  Result list = server.tool("pirnel", {"list"});
  // The listing comes from the server rather than the help buffer, so all twenty names appear in
  // full.
  std::string all = "\r\n";
  for (const auto& n : names) all += componentLine(n, false);
  EXPECT_EQ(list.out, all + "\r\n");
  EXPECT_EQ(server.tool("pirnel", {"-c", "20"}).status, 0);
  // With a component given, list prints only that component's line, here enabled by the call just
  // before.
  EXPECT_EQ(server.tool("pirnel", {"-c", "20", "list"}).out,
            "\r\n" + componentLine(names[19], true) + "\r\n");
}

TEST_F(Pirnel, SwitchedComponentControlsTheServerLog) {
  ASSERT_TRUE(server.start());
  // Only lines logged by the shell component carry this tag.
  const std::string tag = "zemtad debug[shell]: ";
  EXPECT_EQ(server.shell("help"), 0);
  // The shell component starts disabled, so running a shell command logs nothing under its tag.
  EXPECT_EQ(count(server.log(), tag), 0u);

  // Component 7 is shell in the default list.
  ASSERT_EQ(server.tool("pirnel", {"--component=7"}).status, 0);
  EXPECT_EQ(server.shell("help"), 0);
  std::string log = server.log();
  EXPECT_NE(log.find("(zemta taldrin client) runs \"help \""), std::string::npos)
      << log;
  EXPECT_NE(log.find(tag + "\"help \" -> 0"), std::string::npos) << log;
  // Baseline for the check after disabling: turning shell off must stop any new tagged lines.
  size_t lines = count(log, tag);

  ASSERT_EQ(server.tool("pirnel", {"--component=7", "--disable"}).status, 0);
  EXPECT_EQ(server.shell("help"), 0);
  EXPECT_EQ(count(server.log(), tag), lines);
  // The rpc component traces every call, the switching call included.
  ASSERT_EQ(server.tool("pirnel", {"-c", "1"}).status, 0);
  // Enabling rpc (component 1) is traced by rpc itself, so its own set call shows in the log with
  // status 0.
  EXPECT_NE(server.log().find("(zemta debug client): zemtaDebugComponentSet -> 0"),
            std::string::npos)
      << server.log();
}

TEST_F(Pirnel, EveryFailedSetIsAnInvalidComponent) {
  // Injects a status of -1 into the set call for component 2 only. The tool reports any failure as
  // an invalid component and exits with -1 masked to 255.
  ASSERT_TRUE(server.start(
      R"({"faults": [{"call": "zemtaDebugComponentSet", "key": 2, "status": -1}]})"));
  Result r = server.tool("pirnel", {"-c", "2"});
  EXPECT_EQ(r.out, "\r\nInvalid component 2.\r\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(Pirnel, UnreachableServerEndsBeforeParsing) {
  // The server was never started. The tool fails to reach it before argp runs, so even --help and
  // an unknown option print nothing and exit with ZEMTA_E_RPC.
  for (auto args : {std::vector<std::string>{"list"}, {"--help"}, {"--bogus"}}) {
    Result r = server.tool("pirnel", args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.status, ZEMTA_E_RPC & 0xff) << args[0];
  }
}

}  // namespace
}  // namespace zemta::test
