/*
 * Checks the page permission rules with tables: check_command takes a window label, the document
 * URL and a command name and returns Allowed, NotAllowedByAcl or NotFound, and access_error turns
 * that result into the text the caller gets. The rows show the order of the decision: window and
 * origin are tested first, so a wrong label or origin gives the ACL refusal even for a name that
 * exists nowhere, and only after that is the command looked up. The other two tests count the
 * grant table by group and tie the granted window actions to the operations find_window_operation
 * can find.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using ksv::context::Access;
using ksv::context::access_error;
using ksv::context::check_command;

constexpr const char* kPage = "ksv://app.localhost/index.html";

// One row: the expected Access and the exact error text, which is empty for Allowed.
struct Case {
  const char* window;
  const char* url;
  const char* command;
  Access expected;
  const char* error;
};

TEST(Permissions, PageCallsAreAllowedRefusedOrNotFound) {
  // Precedence shown by the rows: a "window:" name outside the seven granted ones is
  // NotAllowedByAcl, even when it differs only in case; a name that is granted but has no shell
  // implementation, like app:version, is NotFound; a name with no group prefix is NotFound unless
  // it is one of the three market commands. The window label must be exactly "main", so "Main" and
  // "main " are refused.
  const Case cases[] = {
      // The shell's own commands and the seven window operations the page scripts use.
      {"main", kPage, "market_get", Access::Allowed, ""},
      {"main", kPage, "market_body", Access::Allowed, ""},
      {"main", kPage, "market_body_release", Access::Allowed, ""},
      {"main", kPage, "window:set_decorations", Access::Allowed, ""},
      {"main", kPage, "window:start_dragging", Access::Allowed, ""},
      {"main", kPage, "window:start_resize_dragging", Access::Allowed, ""},
      {"main", kPage, "window:toggle_maximize", Access::Allowed, ""},
      {"main", kPage, "window:minimize", Access::Allowed, ""},
      {"main", kPage, "window:close", Access::Allowed, ""},
      {"main", kPage, "window:set_theme", Access::Allowed, ""},
      {"main", "ksv://app.localhost", "market_get", Access::Allowed, ""},
      {"main", "ksv://app.localhost/?embed=1&ms=2#x", "market_get", Access::Allowed, ""},
      {"main", "ksv://app.localhost/social-callback.html?code=1", "window:close", Access::Allowed, ""},

      // Granted by the default sets, but not carried out by this shell.
      {"main", kPage, "app:version", Access::NotFound, "Command app:version not found"},
      {"main", kPage, "event:listen", Access::NotFound, "Command event:listen not found"},
      {"main", kPage, "menu:popup", Access::NotFound, "Command menu:popup not found"},
      {"main", kPage, "tray:set_tooltip", Access::NotFound, "Command tray:set_tooltip not found"},
      {"main", kPage, "window:inner_size", Access::NotFound, "Command window:inner_size not found"},
      {"main", kPage, "window:internal_toggle_maximize", Access::NotFound,
       "Command window:internal_toggle_maximize not found"},

      // Window operations beyond the granted ones.
      {"main", kPage, "window:set_size", Access::NotAllowedByAcl, "Command window:set_size not allowed by ACL"},
      {"main", kPage, "window:set_position", Access::NotAllowedByAcl, "Command window:set_position not allowed by ACL"},
      {"main", kPage, "window:set_always_on_top", Access::NotAllowedByAcl,
       "Command window:set_always_on_top not allowed by ACL"},
      {"main", kPage, "window:hide", Access::NotAllowedByAcl, "Command window:hide not allowed by ACL"},
      {"main", kPage, "window:set_title", Access::NotAllowedByAcl, "Command window:set_title not allowed by ACL"},
      {"main", kPage, "window:Close", Access::NotAllowedByAcl, "Command window:Close not allowed by ACL"},

      // A name that is no framework operation is the dispatcher's: only the shell's three exist.
      {"main", kPage, "foo", Access::NotFound, "Command foo not found"},
      {"main", kPage, "market_body ", Access::NotFound, "Command market_body  not found"},
      {"main", kPage, "market_get ", Access::NotFound, "Command market_get  not found"},
      {"main", kPage, "Market_get", Access::NotFound, "Command Market_get not found"},
      {"main", kPage, "", Access::NotFound, "Command  not found"},

      // Another window gets none of the grants.
      {"second", kPage, "window:close", Access::NotAllowedByAcl, "Command window:close not allowed by ACL"},
      {"Main", kPage, "window:minimize", Access::NotAllowedByAcl, "Command window:minimize not allowed by ACL"},
      {"main ", kPage, "market_get", Access::NotAllowedByAcl, "Command market_get not allowed by ACL"},
      {"second", kPage, "market_body", Access::NotAllowedByAcl, "Command market_body not allowed by ACL"},

      // Documents of any other origin get nothing, market_get included.
      {"main", "https://example.test/index.html", "market_get", Access::NotAllowedByAcl,
       "Command market_get not allowed by ACL"},
      {"main", "https://example.test/index.html", "market_body_release", Access::NotAllowedByAcl,
       "Command market_body_release not allowed by ACL"},
      {"main", "http://app.localhost/index.html", "window:close", Access::NotAllowedByAcl,
       "Command window:close not allowed by ACL"},
      {"main", "ksv://app.localhost:8080/index.html", "market_get", Access::NotAllowedByAcl,
       "Command market_get not allowed by ACL"},
      {"main", "ksv://app.localhost.evil.test/", "market_get", Access::NotAllowedByAcl,
       "Command market_get not allowed by ACL"},
      {"main", "ksv://app.localhost@evil.test/", "window:close", Access::NotAllowedByAcl,
       "Command window:close not allowed by ACL"},
      {"main", "ksv://other.localhost/index.html", "app:version", Access::NotAllowedByAcl,
       "Command app:version not allowed by ACL"},
      {"main", "about:blank", "market_get", Access::NotAllowedByAcl, "Command market_get not allowed by ACL"},
      {"main", "", "foo", Access::NotAllowedByAcl, "Command foo not allowed by ACL"},
  };
  for (const Case& c : cases) {
    // Tags any failure with window, URL and command, since every row otherwise reports from the
    // same line.
    SCOPED_TRACE(std::string(c.window) + " | " + c.url + " | " + c.command);
    const Access access = check_command(c.window, c.url, c.command);
    EXPECT_EQ(access, c.expected);
    // The empty expected text for Allowed rows confirms that a permitted call produces no error
    // string.
    EXPECT_EQ(access_error(access, c.command), c.error);
  }
}

TEST(Permissions, GrantTablesHoldTheDefaultSetsAndTheWindowActions) {
  // The counts sum to 99 (8+4+5+22+8+1+12+4+28+7), the same figure the ids.size() check below
  // demands.
  const std::map<std::string, int> expected_per_group = {
      {"application", 8}, {"events", 4}, {"images", 5},    {"menus", 22},          {"paths", 8},
      {"resources", 1},   {"tray", 12},  {"web views", 4}, {"window queries", 28}, {"window actions", 7},
  };
  std::map<std::string, int> per_group;
  std::set<std::string> ids;
  for (const auto& g : ksv::context::page_grants()) {
    ++per_group[std::string(g.group)];
    // insert reports false in .second when the id is already in the set, so an id listed twice, in
    // one group or across groups, fails here.
    EXPECT_TRUE(ids.insert(std::string(g.command_id)).second) << "duplicate " << g.command_id;
    // Every grant names the "main" window and the Local context, which matches the rows above
    // where other windows and other origins are refused.
    EXPECT_EQ(g.window, "main");
    EXPECT_EQ(g.context, ksv::context::ExecutionContext::Local);
  }
  EXPECT_EQ(ids.size(), 99u);
  EXPECT_EQ(per_group, expected_per_group);
}

TEST(Permissions, ImplementedWindowOperationsAreTheGrantedWindowActions) {
  std::set<std::string> actions;
  for (const auto& g : ksv::context::page_grants()) {
    // Only the "window actions" group is collected; by the table above it holds 7 ids.
    if (g.group == "window actions") actions.insert(std::string(g.command_id));
  }
  std::set<std::string> implemented;
  for (const auto& op : ksv::context::implemented_window_operations()) {
    implemented.insert(std::string(op.command_id));
    // Each implemented entry must be found again by its own id and map to the same operation, so
    // the list and the lookup agree.
    const auto* found = ksv::context::find_window_operation(op.command_id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->operation, op.operation);
  }
  // Set equality: no granted action lacks an implementation and no implementation lacks a grant.
  EXPECT_EQ(implemented, actions);
  // The lookup yields nullptr for an ungranted window name and for a shell command, which is not a
  // window operation.
  EXPECT_EQ(ksv::context::find_window_operation("window:set_size"), nullptr);
  EXPECT_EQ(ksv::context::find_window_operation("market_get"), nullptr);
}

}  // namespace
