#pragma once
#include <functional>
#include <string>
#include <vector>

// Start-up discipline: every unit has an explicit Init...() function that
// does its work once per run, starting the units it depends on first. Nothing
// is done in static constructors.
//
//   void InitMyUnit() {
//     static bool done = false;
//     if (!RunOnce(done)) return;
//     InitDependency();          // units it stands on, in order
//     ...                        // its own globals and registrations
//   }

// True the first time for a flag (and sets it); false afterwards.
inline bool RunOnce(bool& done) {
  if (done) return false;
  done = true;
  return true;
}

// A fixed, ordered list of named unit start-ups. Each unit is bound to its
// start-up function by whoever links it, and Run starts the bound ones in
// list order, each at most once however often Run is called. Binding by name
// lets core list units that live in libraries built on top of it.
class TStartupList {
public:
  explicit TStartupList(std::vector<std::string> order);

  // Binds a unit's start-up; FatalError for a name that is not in the list.
  void Bind(const std::string& unit, std::function<void()> startup);
  bool Bound(const std::string& unit) const;
  // Starts every bound unit not yet started, in list order. Returns the
  // names of the units that have no start-up bound.
  std::vector<std::string> Run();
  bool Started(const std::string& unit) const;
  const std::vector<std::string>& Order() const { return order_; }

private:
  struct Unit {
    std::string name;
    std::function<void()> startup;
    bool started = false;
  };
  std::vector<std::string> order_;
  std::vector<Unit> units_;
  Unit* Find(const std::string& unit);
  const Unit* Find(const std::string& unit) const;
};

// The engine's imports start-up list, in its fixed order: "AbstractStream",
// "AppTiming", "AppLog", "OpenGLHelper", "Maths", "Maths3D", "Shape",
// "Query", "SavePixmapTGA", "SavePixmapDDS", "SavePixmapBMP", "Object",
// "VertexArray", "ElementArray", "JointLibrary". The core units (AppTiming,
// AppLog, Maths, Maths3D, Object) come bound; every other library binds its
// own before the engine's start-up runs InitImports, for example
//   BindImportStartup("AbstractStream", InitAbstractStream);
//   BindImportStartup("OpenGLHelper", InitOpenGLHelper);
TStartupList& ImportStartups();
// Binds a unit of the imports list (FatalError for an unknown name).
void BindImportStartup(const std::string& unit, std::function<void()> startup);
// Runs the imports start-up once per run: every bound unit in order, each
// once. A unit still unbound is reported as a warning in the log, since the
// program would otherwise run without it unnoticed.
void InitImports();
