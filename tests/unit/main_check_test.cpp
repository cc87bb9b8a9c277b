/*
 * Checks the text printed by the check mode, which shows a hello message, a frame header and a
 * list of input events in their encoded form. The comparison is exact, so a change in field order,
 * number format or spacing fails here.
 */
#include <gtest/gtest.h>

#include "main/check.hpp"

namespace ra {
namespace {

TEST(Check, WindowsBuildPrintsTheCanonicalLines) {
  // The target is passed in rather than taken from the running build, so the same literal holds on
  // whatever system compiles the test.
  auto output = check_output(BuildTarget{"windows", "x86_64"});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(*output,
            "hello "
            R"({"type":"hello","version":1,"agent":{"id":"e9df58341676eed1","name":"check-agent",)"
            R"("os":"windows","arch":"x86_64"},"screen":{"w":1920,"h":1080,"scale":1.0,"dpi":96,)"
            R"("monitor":0},"caps":["jpeg","input","clipboard"],"fps":15})"
            "\n"
            "header 44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00\n"
            "input 5 events ok "
            R"([{"t":"move","x":0.5,"y":0.25},{"t":"button","b":"left","d":1},)"
            R"({"t":"button","b":"left","d":0},{"t":"type","s":"hello"},{"t":"key","k":"ctrl+v"}])"
            "\n");
}

TEST(Check, ThisBuildNamesItsOwnSystem) {
  auto output = check_output(this_build());
  ASSERT_TRUE(output.ok());
  EXPECT_NE(output->find("\"os\":\"" + this_build().os + "\""), std::string::npos);
  // A second call must give identical text, which rules out a clock value or random id in the
  // output.
  EXPECT_EQ(*output, *check_output(this_build()));
}

}  // namespace
}  // namespace ra
