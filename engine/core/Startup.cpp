/*
 * Keeps the named units in a vector and starts them by walking it. The shared list is built on its
 * first use with the core start-ups already bound; other code adds its own through
 * BindImportStartup, and InitImports then makes one pass and logs the names Run hands back. A
 * function bound after that pass is not started by calling InitImports again.
 */
#include "core/Startup.h"

#include "core/AppLog.h"
#include "core/AppTiming.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "core/Vec.h"

TStartupList::TStartupList(std::vector<std::string> order) : order_(std::move(order)) {
  for (const auto& name : order_) units_.push_back({name, nullptr, false});
}

TStartupList::Unit* TStartupList::Find(const std::string& unit) {
  for (auto& u : units_)
    if (u.name == unit) return &u;
  return nullptr;
}

const TStartupList::Unit* TStartupList::Find(const std::string& unit) const {
  for (const auto& u : units_)
    if (u.name == unit) return &u;
  return nullptr;
}

void TStartupList::Bind(const std::string& unit, std::function<void()> startup) {
  Unit* u = Find(unit);
  if (!u) throw FatalError("Unknown start-up unit " + unit);
  // Binding again replaces the function but leaves the started flag, so a unit that has already
  // run does not run again.
  u->startup = std::move(startup);
}

bool TStartupList::Bound(const std::string& unit) const {
  const Unit* u = Find(unit);
  return u && u->startup;
}

std::vector<std::string> TStartupList::Run() {
  std::vector<std::string> missing;
  for (auto& u : units_) {
    if (!u.startup) {
      missing.push_back(u.name);
      continue;
    }
    if (u.started) continue;
    // Set before the call, so a nested Run skips this unit and a start-up that throws is not
    // retried.
    u.started = true;
    u.startup();
  }
  return missing;
}

bool TStartupList::Started(const std::string& unit) const {
  const Unit* u = Find(unit);
  return u && u->started;
}

TStartupList& ImportStartups() {
  static TStartupList list = [] {
    TStartupList l({"AbstractStream", "AppTiming", "AppLog", "OpenGLHelper", "Maths", "Maths3D", "Shape",
                    "Query", "SavePixmapTGA", "SavePixmapDDS", "SavePixmapBMP", "Object", "VertexArray",
                    "ElementArray", "JointLibrary"});
    l.Bind("AppTiming", InitAppTiming);
    l.Bind("AppLog", InitAppLog);
    l.Bind("Maths", InitMaths);
    l.Bind("Maths3D", InitMaths3D);
    // An empty function still counts as bound, which keeps the unit out of the warnings.
    l.Bind("Object", [] {});  // the object utilities need no start-up work
    return l;
  }();
  return list;
}

void BindImportStartup(const std::string& unit, std::function<void()> startup) {
  ImportStartups().Bind(unit, std::move(startup));
}

void InitImports() {
  static bool done = false;
  if (!RunOnce(done)) return;
  for (const auto& unit : ImportStartups().Run())
    AppLog("Start-up of unit " + unit + " is not bound", APPLOG_WARNING);
}
