// Speed and memory of objhist on listings of the layouts integrators write.
// For each layout the benchmark makes an orbit listing (snapshots of 1000
// objects, the chosen object in every snapshot) and an encounter listing of
// the same number of records, and times each pass against `wc -l` on the
// same listing: the two run one after the other, several times, on the same
// cached file (brought into the cache by one read first, whatever its past),
// and the figure is the median of the ratios of those pairs.
// It also gives the peak resident memory of the tool, on the listing and on
// one a tenth of its size, and the records written, checked against the
// number the listing was made with.  The listings stay in the scratch
// directory for later runs.
//
// With --all, also every object at once: objhist-all on both listings of the
// integrator's own layout, for all 1000 objects of the orbit listing, paired
// in the same way with one objhist run for one object on the same two
// listings, and the time a shell loop of one objhist run per object would
// take by that run.  Then objhist-all on the same listings compressed with
// zstd and with gzip, each run paired with the decompressor's own run of
// both listings to /dev/null and objhist-all on the uncompressed listings:
// the figure is objhist-all on the compressed listings over the sum of
// those two.
//
// Each pass times the tools as given, which sort the bytes into classes
// with the fastest classifier the processor has (named in a column of its
// own); with --classifier it times instead their builds that take a
// classifier's name as their first argument (objhist_classifier,
// objhist-all_classifier: --with-classifier, --all-with-classifier), with
// the classifier named or with each the processor has (all), one row each.
//
//   objhist_bench OBJHIST SCRATCH_DIR [--records N] [--runs N] [--only NAME] [--all OBJHIST_ALL]
//                 [--classifier NAME|all --with-classifier OBJHIST_CLASSIFIER
//                  [--all-with-classifier OBJHIST_ALL_CLASSIFIER]]
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "recio/listread/fast_scan.h"

namespace {

constexpr int objects_per_snapshot = 1000;

// The object whose history files are made: of every listing but the heavy
// output, where it is the planet of one encounter in nine.
constexpr int chosen_object = 17;
constexpr int chosen_planet = 3;

// How the values of a listing are written.
enum class Style { fixed, e_format, d_format };

struct Layout {
  const char* name;
  Style style;
  const char* separator;     // between values; blanks are padding as well
  bool padded;               // values right-justified in fixed widths
  int orbit_widths[7];       // object number, then six elements
  int orbit_digits[7];
  int encounter_widths[6];   // four values, then planet and particle
  int encounter_digits[6];
  const char* line_end;
  int orbit_split;           // a record goes on over a second line after this value (0: none)
  int encounter_split;
};

// The listings: the first is the layout of the integrator's own output.
const Layout layouts[] = {
    {"present", Style::fixed, " ", true, {5, 11, 9, 8, 8, 8, 8}, {0, 6, 6, 4, 4, 4, 4},
     {14, 8, 8, 10, 4, 4}, {3, 2, 3, 5, 0, 0}, "\n", 0, 0},
    {"wider", Style::fixed, " ", true, {6, 13, 11, 10, 10, 10, 10}, {0, 7, 8, 5, 5, 5, 5},
     {16, 10, 10, 12, 5, 5}, {4, 4, 4, 7, 0, 0}, "\n", 0, 0},
    {"long", Style::fixed, " ", true, {8, 32, 32, 32, 32, 32, 32}, {0, 16, 16, 16, 16, 16, 16},
     {40, 40, 40, 40, 20, 20}, {16, 16, 16, 16, 0, 0}, "\n", 0, 0},
    {"E 2-digit", Style::e_format, " ", true, {6, 23, 23, 23, 23, 23, 23}, {0, 15, 15, 15, 15, 15, 15},
     {23, 23, 23, 23, 6, 6}, {15, 15, 15, 15, 0, 0}, "\n", 0, 0},
    {"D 3-digit", Style::d_format, " ", true, {6, 18, 18, 18, 18, 18, 18}, {0, 10, 10, 10, 10, 10, 10},
     {18, 18, 18, 18, 6, 6}, {10, 10, 10, 10, 0, 0}, "\n", 0, 0},
    {"tabs", Style::fixed, "\t", false, {0, 0, 0, 0, 0, 0, 0}, {0, 6, 6, 4, 4, 4, 4},
     {0, 0, 0, 0, 0, 0}, {3, 2, 3, 5, 0, 0}, "\n", 0, 0},
    {"comma blank", Style::fixed, ", ", false, {0, 0, 0, 0, 0, 0, 0}, {0, 6, 6, 4, 4, 4, 4},
     {0, 0, 0, 0, 0, 0}, {3, 2, 3, 5, 0, 0}, "\n", 0, 0},
    {"comma", Style::fixed, ",", false, {0, 0, 0, 0, 0, 0, 0}, {0, 6, 6, 4, 4, 4, 4},
     {0, 0, 0, 0, 0, 0}, {3, 2, 3, 5, 0, 0}, "\n", 0, 0},
    {"CR LF", Style::fixed, " ", true, {5, 11, 9, 8, 8, 8, 8}, {0, 6, 6, 4, 4, 4, 4},
     {14, 8, 8, 10, 4, 4}, {3, 2, 3, 5, 0, 0}, "\r\n", 0, 0},
    {"two lines", Style::fixed, " ", true, {5, 11, 9, 8, 8, 8, 8}, {0, 6, 6, 4, 4, 4, 4},
     {14, 8, 8, 10, 4, 4}, {3, 2, 3, 5, 0, 0}, "\n", 4, 3},
};

// A small deterministic generator, so every run makes the same listings.
struct Lcg {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// Writes the values of one record in the layout's style.
class RecordWriter {
 public:
  RecordWriter(std::FILE* f, const Layout& l) : f_(f), l_(l) {}

  void start() { first_ = true; }
  void value(double v, int width, int digits) {
    separate();
    char text[96];
    if (l_.style == Style::fixed) {
      std::snprintf(text, sizeof text, "%.*f", digits, v);
    } else {
      std::snprintf(text, sizeof text, "%.*E", digits, v);
      if (l_.style == Style::d_format) three_digit_d_exponent(text);
    }
    pad(text, width);
  }
  void integer(long v, int width) {
    separate();
    char text[32];
    std::snprintf(text, sizeof text, "%ld", v);
    pad(text, width);
  }
  void line_break() {
    std::fputs(l_.line_end, f_);
    first_ = true;
  }
  void end() { std::fputs(l_.line_end, f_); }

 private:
  void separate() {
    if (first_) std::fputc(' ', f_);
    else std::fputs(l_.separator, f_);
    first_ = false;
  }
  void pad(const char* text, int width) {
    if (l_.padded) std::fprintf(f_, "%*s", width, text);
    else std::fputs(text, f_);
  }
  static void three_digit_d_exponent(char* text) {
    char* e = std::strchr(text, 'E');
    if (e == nullptr) return;
    *e = 'D';
    const char sign = e[1];
    const int value = std::atoi(e + 2);
    std::snprintf(e + 1, 8, "%c%03d", sign, value);
  }

  std::FILE* f_;
  const Layout& l_;
  bool first_ = true;
};

std::FILE* create(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  return f;
}

// Snapshots of 1000 objects, the chosen object one of them in every one.
long write_orbit_listing(const std::string& path, const Layout& l, long records, int chosen) {
  std::FILE* f = create(path);
  std::fprintf(f, " Evolucion orbital: elementos de %d objetos%s", objects_per_snapshot, l.line_end);
  std::fprintf(f, "   obj        a          e         i       nodo     argper    anomed%s", l.line_end);
  Lcg r;
  RecordWriter w(f, l);
  const long snapshots = records / objects_per_snapshot;
  for (long k = 0; k < snapshots; ++k) {
    w.start();
    w.value(1000.0 * static_cast<double>(k), l.padded ? 14 : 0, 3);
    w.integer(objects_per_snapshot, l.padded ? 6 : 0);
    w.end();
    for (long n = 1; n <= objects_per_snapshot; ++n) {
      const double elements[6] = {1.0 + 40.0 * r.next(), r.next() * 0.3, r.next() * 30.0,
                                  r.next() * 360.0,       r.next() * 360.0, r.next() * 360.0};
      w.start();
      w.integer(n, l.orbit_widths[0]);
      for (int i = 0; i < 6; ++i) {
        if (l.orbit_split == i + 1) w.line_break();
        w.value(elements[i], l.orbit_widths[i + 1], l.orbit_digits[i + 1]);
      }
      w.end();
    }
  }
  std::fclose(f);
  (void)chosen;
  return snapshots;
}

// Encounters of particles 100 to 999 with planets 1 to 4 (the chosen object
// the particle of one in 1000), or, for the heavy output, with planets 1 to 9
// (the chosen object the planet of one in 9).
long write_encounter_listing(const std::string& path, const Layout& l, long records, int chosen, bool heavy) {
  std::FILE* f = create(path);
  std::fprintf(f, "      t enc     Dm/R   Vp(K/s)    energ   Pla  Par%s", l.line_end);
  Lcg r;
  RecordWriter w(f, l);
  long of_chosen = 0;
  for (long k = 0; k < records; ++k) {
    const int planet = 1 + static_cast<int>(r.next() * (heavy ? 9.0 : 4.0));
    int particle = 100 + static_cast<int>(r.next() * 900.0);
    if (!heavy && k % 1000 == 500) particle = chosen;
    else if (particle == chosen) particle = chosen + 1;
    of_chosen += planet == chosen || particle == chosen;
    const double values[4] = {0.5 * static_cast<double>(k), r.next() * 50.0, r.next() * 20.0, r.next() - 0.5};
    w.start();
    for (int i = 0; i < 4; ++i) {
      if (l.encounter_split == i + 1) w.line_break();
      w.value(values[i], l.encounter_widths[i], l.encounter_digits[i]);
    }
    w.integer(planet, l.encounter_widths[4]);
    w.integer(particle, l.encounter_widths[5]);
    w.end();
  }
  std::fclose(f);
  return of_chosen;
}

struct Outcome {
  double seconds;
  long peak_kib;
  int status;
};

Outcome run(const std::vector<std::string>& argv, const std::string& dir, const std::string& input) {
  int in[2];
  if (pipe(in) != 0) std::exit(2);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::perror("write");
  close(in[1]);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Outcome{seconds, usage.ru_maxrss, status};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

// The times of pairs of runs, a command's beside its yardstick's, and the
// medians the tables give: of the ratios pair by pair and of each side.
struct PairedTimes {
  std::vector<double> ratios, command, yardstick;
  void add(double command_seconds, double yardstick_seconds) {
    ratios.push_back(command_seconds / yardstick_seconds);
    command.push_back(command_seconds);
    yardstick.push_back(yardstick_seconds);
  }
  double ratio() const { return median(ratios); }
  double command_seconds() const { return median(command); }
  double yardstick_seconds() const { return median(yardstick); }
};

long count_lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// Brings a listing into the page cache the same way whatever its past: its
// cached pages are dropped (once written out) and it is read through once.
// How pages came into the cache changes how fast they are read again: pages
// the benchmark wrote when it made a listing, or kept from an earlier run,
// were read by `wc -l` up to a third slower here than pages read in by one
// pass, so without this the figures of two layouts were not comparable.
void settle_in_cache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string file_name_of(const char* layout) {
  std::string name;
  for (const char* c = layout; *c; ++c) name += *c == ' ' ? '-' : *c;
  return name;
}

// One pass of one listing: its directory holds the listing (a link) and the
// other listing with its header lines only.
struct Case {
  std::string label;
  std::string pass;  // "orbit" or "encounter"
  std::string listing;
  std::string dir;
  int chosen;
  long expected;
};

// Makes the listing unless it is there from an earlier run; the number of
// records of the chosen object is kept beside it.
long make_listing(const std::string& path, bool orbit, const Layout& l, long records, int chosen, bool heavy) {
  const std::string count_file = path + ".records";
  if (exists(path) && exists(count_file)) {
    std::ifstream in(count_file);
    long n = -1;
    in >> n;
    if (n >= 0) return n;
  }
  const long n = orbit ? write_orbit_listing(path, l, records, chosen)
                       : write_encounter_listing(path, l, records, chosen, heavy);
  std::ofstream(count_file) << n << "\n";
  return n;
}

// The name the listings of a layout and size have in the scratch directory,
// without the ending that tells the orbit listing from the encounter listing.
std::string listing_base(const Layout& l, long records, bool heavy) {
  return file_name_of(l.name) + (heavy ? "-heavy" : "") + "-" + std::to_string(records);
}

std::string listing_path(const std::string& scratch, const std::string& base, bool orbit) {
  return scratch + "/" + base + (orbit ? ".orbitas.sal" : ".encuent.sal");
}

Case make_case(const std::string& scratch, const Layout& l, bool orbit, long records, bool heavy) {
  const int chosen = heavy ? chosen_planet : chosen_object;
  const std::string base = listing_base(l, records, heavy);
  const std::string listing = listing_path(scratch, base, orbit);
  Case c;
  c.label = std::string(l.name) + (heavy ? ", heavy output" : "");
  c.pass = orbit ? "orbit" : "encounter";
  c.listing = listing;
  c.chosen = chosen;
  c.expected = make_listing(listing, orbit, l, records, chosen, heavy);
  c.dir = scratch + "/run-" + base + "-" + c.pass;
  mkdir(c.dir.c_str(), 0755);
  const std::string orbit_name = c.dir + "/orbitas.sal";
  const std::string encounter_name = c.dir + "/encuent.sal";
  unlink(orbit_name.c_str());
  unlink(encounter_name.c_str());
  if (orbit) {
    if (symlink(listing.c_str(), orbit_name.c_str()) != 0) std::perror("symlink");
    std::ofstream(encounter_name) << " header\n";
  } else {
    if (symlink(listing.c_str(), encounter_name.c_str()) != 0) std::perror("symlink");
    std::ofstream(orbit_name) << " header 1\n header 2\n";
  }
  return c;
}

std::string history_of(const Case& c) {
  char name[32];
  std::snprintf(name, sizeof name, "/%s%04d.dat", c.pass == "orbit" ? "evo" : "enc", c.chosen);
  return c.dir + name;
}

struct Measured {
  double ratio = 0;
  double tool_seconds = 0;
  double wc_seconds = 0;
  long peak_kib = 0;
  long records = -1;
  bool ok = false;
};

// The words that run objhist or objhist-all: the tool, or its build that
// takes a classifier's name, with that name.
using Command = std::vector<std::string>;

Measured measure(const Command& objhist, const Case& c, int runs) {
  Measured m;
  PairedTimes times;
  const std::string input = std::to_string(c.chosen) + "\n";
  settle_in_cache(c.listing);
  for (int i = 0; i < runs; ++i) {
    unlink(history_of(c).c_str());
    const Outcome o = run(objhist, c.dir, input);
    if (!WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0) {
      std::printf("  objhist failed on %s (status %d)\n", c.listing.c_str(), o.status);
      return m;
    }
    const Outcome w = run({"wc", "-l", c.listing}, c.dir, "");
    times.add(o.seconds, w.seconds);
    m.peak_kib = std::max(m.peak_kib, o.peak_kib);
  }
  m.ratio = times.ratio();
  m.tool_seconds = times.command_seconds();
  m.wc_seconds = times.yardstick_seconds();
  m.records = count_lines(history_of(c)) - 1;
  m.ok = m.records == c.expected;
  return m;
}

long peak_of(const Command& objhist, const Case& c) {
  unlink(history_of(c).c_str());
  return run(objhist, c.dir, std::to_string(c.chosen) + "\n").peak_kib;
}

// Every object at once: both listings of the integrator's own layout in one
// directory, the orbit listing naming objects 1 to 1000 in every snapshot and
// every encounter naming two of them (a planet 1 to 4 and a particle 100 to
// 999).
struct AllObjectsCase {
  std::string dir;
  long snapshots;
  long encounters;
  long of_chosen_orbit;
  long of_chosen_encounters;
};

AllObjectsCase make_all_objects_case(const std::string& scratch, long records) {
  const Layout& l = layouts[0];
  const std::string base = listing_base(l, records, false);
  const std::string orbit = listing_path(scratch, base, true);
  const std::string encounters = listing_path(scratch, base, false);
  AllObjectsCase c;
  c.of_chosen_orbit = make_listing(orbit, true, l, records, chosen_object, false);
  c.of_chosen_encounters = make_listing(encounters, false, l, records, chosen_object, false);
  c.snapshots = records / objects_per_snapshot;
  c.encounters = records;
  c.dir = scratch + "/run-" + base + "-all-objects";
  mkdir(c.dir.c_str(), 0755);
  const std::string orbit_name = c.dir + "/orbitas.sal";
  const std::string encounter_name = c.dir + "/encuent.sal";
  unlink(orbit_name.c_str());
  unlink(encounter_name.c_str());
  if (symlink(orbit.c_str(), orbit_name.c_str()) != 0) std::perror("symlink");
  if (symlink(encounters.c_str(), encounter_name.c_str()) != 0) std::perror("symlink");
  return c;
}

std::string history_name(const std::string& dir, const char* kind, long object) {
  char name[32];
  std::snprintf(name, sizeof name, "/%s%04ld.dat", kind, object);
  return dir + name;
}

void clear_all_histories(const AllObjectsCase& c) {
  for (long n = 0; n <= objects_per_snapshot; ++n) {
    unlink(history_name(c.dir, "evo", n).c_str());
    unlink(history_name(c.dir, "enc", n).c_str());
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The line ends of a file, read in large blocks (the histories of all objects
// hold as many records as both listings together).
long count_line_ends(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::vector<char> block(1 << 20);
  long n = 0;
  std::size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), f)) > 0)
    n += std::count(block.data(), block.data() + got, '\n');
  std::fclose(f);
  return n;
}

// The records below the header record of every object's two history files.
long records_of_all_histories(const AllObjectsCase& c) {
  long records = 0;
  for (long n = 1; n <= objects_per_snapshot; ++n) {
    for (const char* kind : {"evo", "enc"}) {
      const long lines = count_line_ends(history_name(c.dir, kind, n));
      if (lines < 1) return -1;
      records += lines - 1;
    }
  }
  return records;
}

struct AllObjectsMeasured {
  double ratio = 0;
  double all_seconds = 0;
  double one_seconds = 0;
  long peak_kib = 0;
  long records = -1;
  long expected = 0;
  bool ok = false;
};

bool ended_well(const Outcome& o, const char* program) {
  if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) return true;
  std::printf("  %s failed (status %d)\n", program, o.status);
  return false;
}

// The floors of objhist-all's work: reading both listings,
// and writing the bytes of the history files it leaves into as many fresh
// files, in the sizes of its writes (the share of its buffer memory that each
// file of a pass gets), the files taken in turn as its buffers fill in turn,
// by one process or by several, each on a share of the files.
constexpr std::size_t history_buffer_budget = 24u << 20;

// Both listings read whole, 256 KiB a read, by a process of the benchmark's
// that does nothing else: what cat does, where cat itself, writing to
// /dev/null, hands the files over without reading them, and through a pipe
// pays for the pipe.
double seconds_of_reading(const AllObjectsCase& c) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char> buffer(256 << 10);
    for (const char* name : {"/orbitas.sal", "/encuent.sal"}) {
      const int fd = open((c.dir + name).c_str(), O_RDONLY);
      if (fd < 0) _exit(1);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
      close(fd);
    }
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sizes of the history files that objhist-all -j 1 leaves for objects 1
// to 1000, orbit histories first.
std::vector<long> history_sizes(const Command& objhist_all, const AllObjectsCase& c) {
  std::vector<std::string> argv = objhist_all;
  argv.insert(argv.end(), {"-q", "-j", "1", "1-" + std::to_string(objects_per_snapshot)});
  clear_all_histories(c);
  run(argv, c.dir, "");
  std::vector<long> sizes;
  for (const char* kind : {"evo", "enc"}) {
    for (long n = 1; n <= objects_per_snapshot; ++n) {
      struct stat st;
      sizes.push_back(stat(history_name(c.dir, kind, n).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0);
    }
  }
  clear_all_histories(c);
  return sizes;
}

// Writes the files of sizes[first, last) in dir, write_size bytes to a file
// in turn; the orbit histories (the first half) before the encounter ones.
void write_share(const std::string& dir, const std::vector<long>& sizes, std::size_t first, std::size_t last,
                 std::size_t write_size) {
  const std::string bytes(write_size, 'x');
  const std::size_t half = sizes.size() / 2;
  for (const auto& [from, to] : {std::pair{first, std::min(last, half)}, std::pair{std::max(first, half), last}}) {
    if (from >= to) continue;
    std::vector<int> fds;
    std::vector<long> left;
    for (std::size_t i = from; i < to; ++i) {
      fds.push_back(open((dir + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      left.push_back(sizes[i]);
    }
    for (bool more = true; more;) {
      more = false;
      for (std::size_t k = 0; k < fds.size(); ++k) {
        const auto n = static_cast<std::size_t>(std::min<long>(left[k], static_cast<long>(write_size)));
        if (n == 0) continue;
        if (write(fds[k], bytes.data(), n) != static_cast<ssize_t>(n)) _exit(1);
        left[k] -= static_cast<long>(n);
        more = true;
      }
    }
    for (const int fd : fds) close(fd);
  }
}

double write_floor(const std::string& dir, const std::vector<long>& sizes, int processes) {
  mkdir(dir.c_str(), 0755);
  for (std::size_t i = 0; i < sizes.size(); ++i) unlink((dir + "/f" + std::to_string(i)).c_str());
  const std::size_t write_size = history_buffer_budget / objects_per_snapshot;
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const std::size_t first = sizes.size() * static_cast<std::size_t>(p) / static_cast<std::size_t>(processes);
    const std::size_t last = sizes.size() * static_cast<std::size_t>(p + 1) / static_cast<std::size_t>(processes);
    const pid_t pid = fork();
    if (pid == 0) {
      write_share(dir, sizes, first, last, write_size);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::size_t i = 0; i < sizes.size(); ++i) unlink((dir + "/f" + std::to_string(i)).c_str());
  return seconds;
}

std::size_t processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
}

// objhist-all -q -j N 1-1000 for each N, in rounds: one objhist run, then
// each N in turn, so that the ratios to -j 1 and to objhist are of runs side
// by side.  The last round's history files are counted for each N.
struct WorkersMeasured {
  std::vector<double> seconds;       // by N: the median
  std::vector<double> to_one;        // by N: the median of the ratios to -j 1 of its round
  std::vector<double> to_objhist;    // by N: the median of the ratios to objhist of its round
  std::vector<long> peak_kib, records;
  double objhist_seconds = 0;
  long expected = 0;
  bool ok = true;
};

WorkersMeasured measure_workers(const Command& objhist, const Command& objhist_all, const std::vector<int>& jobs,
                                const AllObjectsCase& c, int runs) {
  WorkersMeasured m;
  const std::size_t n = jobs.size();
  std::vector<std::vector<double>> seconds(n), to_one(n), to_objhist(n);
  std::vector<double> objhist_seconds;
  m.peak_kib.assign(n, 0);
  m.records.assign(n, -1);
  m.expected = c.snapshots * objects_per_snapshot + 2 * c.encounters;
  settle_in_cache(c.dir + "/orbitas.sal");
  settle_in_cache(c.dir + "/encuent.sal");
  for (int round = 0; round < runs; ++round) {
    clear_all_histories(c);
    const Outcome o = run(objhist, c.dir, std::to_string(chosen_object) + "\n");
    if (!ended_well(o, "objhist")) m.ok = false;
    objhist_seconds.push_back(o.seconds);
    double one = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<std::string> argv = objhist_all;
      argv.insert(argv.end(), {"-q", "-j", std::to_string(jobs[k]), "1-" + std::to_string(objects_per_snapshot)});
      clear_all_histories(c);
      const Outcome a = run(argv, c.dir, "");
      if (!ended_well(a, "objhist-all")) m.ok = false;
      if (k == 0) one = a.seconds;
      seconds[k].push_back(a.seconds);
      to_one[k].push_back(a.seconds / one);
      to_objhist[k].push_back(a.seconds / o.seconds);
      m.peak_kib[k] = std::max(m.peak_kib[k], a.peak_kib);
      if (round + 1 == runs) {
        m.records[k] = records_of_all_histories(c);
        m.ok = m.ok && m.records[k] == m.expected;
      }
    }
  }
  clear_all_histories(c);
  for (std::size_t k = 0; k < n; ++k) {
    m.seconds.push_back(median(seconds[k]));
    m.to_one.push_back(median(to_one[k]));
    m.to_objhist.push_back(median(to_objhist[k]));
  }
  m.objhist_seconds = median(objhist_seconds);
  return m;
}

// objhist-all with the given arguments, each run paired with one objhist run
// for one object on the same listings; its history files of that object must
// be those objhist leaves.
AllObjectsMeasured measure_all_objects(const Command& objhist, const Command& objhist_all,
                                       const std::vector<std::string>& arguments, const AllObjectsCase& c, int runs) {
  AllObjectsMeasured m;
  PairedTimes times;
  std::vector<std::string> argv = objhist_all;
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string input = std::to_string(chosen_object) + "\n";
  const std::string orbit_history = history_name(c.dir, "evo", chosen_object);
  const std::string encounter_history = history_name(c.dir, "enc", chosen_object);
  settle_in_cache(c.dir + "/orbitas.sal");
  settle_in_cache(c.dir + "/encuent.sal");
  std::string one_orbit, one_encounters;
  for (int i = 0; i < runs; ++i) {
    clear_all_histories(c);
    const Outcome o = run(objhist, c.dir, input);
    if (!ended_well(o, "objhist")) return m;
    one_orbit = read_file(orbit_history);
    one_encounters = read_file(encounter_history);
    clear_all_histories(c);
    const Outcome a = run(argv, c.dir, "");
    if (!ended_well(a, "objhist-all")) return m;
    times.add(a.seconds, o.seconds);
    m.peak_kib = std::max(m.peak_kib, a.peak_kib);
  }
  m.ratio = times.ratio();
  m.all_seconds = times.command_seconds();
  m.one_seconds = times.yardstick_seconds();
  m.records = records_of_all_histories(c);
  m.expected = c.snapshots * objects_per_snapshot + 2 * c.encounters;
  const bool same = one_orbit == read_file(orbit_history) && one_encounters == read_file(encounter_history);
  if (!same) std::printf("  objhist-all: the history files of object %d differ from objhist's\n", chosen_object);
  const bool chosen_complete = count_line_ends(orbit_history) - 1 == c.of_chosen_orbit &&
                               count_line_ends(encounter_history) - 1 == c.of_chosen_encounters;
  if (!chosen_complete)
    std::printf("  objhist-all: object %d's history files hold the wrong number of records\n", chosen_object);
  m.ok = same && chosen_complete && m.records == m.expected;
  clear_all_histories(c);
  return m;
}

long peak_of_all_objects(const Command& objhist_all, const std::vector<std::string>& arguments,
                         const AllObjectsCase& c) {
  std::vector<std::string> argv = objhist_all;
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  clear_all_histories(c);
  const long peak = run(argv, c.dir, "").peak_kib;
  clear_all_histories(c);
  return peak;
}

// The listings of the case compressed by the program (zstd or gzip) into
// the scratch directory, once, and linked into the case's directory under
// names with the program's ending; gives those names.
std::pair<std::string, std::string> compressed_listings(const AllObjectsCase& c, const std::string& program,
                                                        const std::string& suffix) {
  std::pair<std::string, std::string> names;
  for (const bool orbit : {true, false}) {
    const std::string plain = c.dir + (orbit ? "/orbitas.sal" : "/encuent.sal");
    char target[4096];
    const ssize_t length = readlink(plain.c_str(), target, sizeof target - 1);
    if (length <= 0) std::exit(2);
    const std::string source(target, static_cast<std::size_t>(length));
    const std::string packed = source + suffix;
    if (!exists(packed)) {
      std::printf("  compressing %s with %s\n", source.c_str(), program.c_str());
      std::fflush(stdout);
      const std::string command = program + " -c '" + source + "' > '" + packed + ".part' && mv '" + packed +
                                  ".part' '" + packed + "'";
      if (std::system(command.c_str()) != 0) std::exit(2);
    }
    const std::string name = (orbit ? "orbitas.sal" : "encuent.sal") + suffix;
    const std::string link = c.dir + "/" + name;
    unlink(link.c_str());
    if (symlink(packed.c_str(), link.c_str()) != 0) std::perror("symlink");
    (orbit ? names.first : names.second) = name;
  }
  return names;
}

std::string target_of(const std::string& link) {
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : link;
}

struct CompressedMeasured {
  double ratio = 0;
  double compressed_seconds = 0, decompressor_seconds = 0, plain_seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// objhist-all for objects 1-1000 on the compressed listings, paired run by
// run with the decompressor of both listings to /dev/null and objhist-all
// on the uncompressed listings; its history files must be those of the
// uncompressed listings.
CompressedMeasured measure_compressed(const Command& objhist_all, const AllObjectsCase& c, const std::string& program,
                                      const std::string& suffix, int runs) {
  CompressedMeasured m;
  const auto [orbit, encounters] = compressed_listings(c, program, suffix);
  const std::vector<std::string> objects{"-q", "1-" + std::to_string(objects_per_snapshot)};
  std::vector<std::string> plain = objhist_all, packed = objhist_all;
  plain.insert(plain.end(), objects.begin(), objects.end());
  for (const std::string& word : {std::string("--orbit-listing"), orbit, std::string("--encounter-listing"), encounters})
    packed.push_back(word);
  packed.insert(packed.end(), objects.begin(), objects.end());
  for (const std::string& name : {orbit, encounters, std::string("orbitas.sal"), std::string("encuent.sal")})
    settle_in_cache(c.dir + "/" + name);
  PairedTimes times;
  std::vector<double> decompressor, uncompressed;
  std::string plain_history, packed_history;
  for (int i = 0; i < runs; ++i) {
    clear_all_histories(c);
    const Outcome p = run(plain, c.dir, "");
    if (!ended_well(p, "objhist-all")) return m;
    plain_history = read_file(history_name(c.dir, "evo", chosen_object)) + read_file(history_name(c.dir, "enc", chosen_object));
    clear_all_histories(c);
    const Outcome a = run(packed, c.dir, "");
    if (!ended_well(a, "objhist-all")) return m;
    packed_history = read_file(history_name(c.dir, "evo", chosen_object)) + read_file(history_name(c.dir, "enc", chosen_object));
    m.peak_kib = std::max(m.peak_kib, a.peak_kib);
    // The files themselves: zstd passes over a symbolic link.
    const Outcome d1 = run({program, "-dc", target_of(c.dir + "/" + orbit)}, c.dir, "");
    const Outcome d2 = run({program, "-dc", target_of(c.dir + "/" + encounters)}, c.dir, "");
    if (!ended_well(d1, program.c_str()) || !ended_well(d2, program.c_str())) return m;
    const double floor = d1.seconds + d2.seconds + p.seconds;
    times.add(a.seconds, floor);
    decompressor.push_back(d1.seconds + d2.seconds);
    uncompressed.push_back(p.seconds);
  }
  m.ratio = times.ratio();
  m.compressed_seconds = times.command_seconds();
  m.decompressor_seconds = median(decompressor);
  m.plain_seconds = median(uncompressed);
  const long records = records_of_all_histories(c);
  m.ok = plain_history == packed_history && records == c.snapshots * objects_per_snapshot + 2 * c.encounters;
  if (plain_history != packed_history)
    std::printf("  objhist-all: object %d's history files differ between the %s and the plain listings\n",
                chosen_object, program.c_str());
  clear_all_histories(c);
  return m;
}

const char usage_line[] =
    "usage: objhist_bench OBJHIST SCRATCH_DIR [--records N] [--runs N] [--only NAME] [--all OBJHIST_ALL]\n"
    "                     [--classifier NAME|all --with-classifier OBJHIST_CLASSIFIER\n"
    "                      [--all-with-classifier OBJHIST_ALL_CLASSIFIER]]\n";

// The names of the classifiers this processor has, parted by commas.
std::string names_of_classifiers() {
  std::string names;
  for (const recio::Classifier* c = recio::classifiers_begin(); c != recio::classifiers_end(); ++c)
    if (c->available()) names += (names.empty() ? "'" : ", '") + std::string(c->name) + "'";
  return names;
}

// The tools that a row times: the shipped ones, or their builds that take
// the classifier's name.
struct Tools {
  const char* classifier;
  Command objhist, objhist_all;
};

int refuse(const std::string& why) {
  std::fprintf(stderr, "objhist_bench: %s\n%s", why.c_str(), usage_line);
  return 2;
}

// A whole number of decimal digits alone, from low to high.
bool whole_number(const char* text, long low, long high, long& out) {
  if (*text == '\0') return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (errno != 0 || n < low || n > high) return false;
  out = n;
  return true;
}

constexpr const char* heavy_name = "heavy";
constexpr const char* all_objects_name = "objhist-all";
constexpr const char* compressed_name = "compressed";

bool names_a_case(const std::string& name) {
  if (name == heavy_name || name == all_objects_name || name == compressed_name) return true;
  return std::any_of(std::begin(layouts), std::end(layouts), [&](const Layout& l) { return name == l.name; });
}

std::string names_of_cases() {
  std::string names;
  for (const Layout& l : layouts) names += std::string("'") + l.name + "', ";
  return names + "'" + heavy_name + "', '" + all_objects_name + "', '" + compressed_name + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return refuse("an objhist and a scratch directory are needed");
  char resolved[4096];
  const std::string objhist = realpath(argv[1], resolved) ? resolved : argv[1];
  const std::string scratch = argv[2];
  long records = 10000000;
  long runs = 5;
  std::string only;
  std::string objhist_all;
  std::string objhist_classifier, objhist_all_classifier;
  // None named: the shipped tools' own choice.
  std::vector<const recio::Classifier*> classifiers;
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option != "--records" && option != "--runs" && option != "--only" && option != "--all" &&
        option != "--classifier" && option != "--with-classifier" && option != "--all-with-classifier")
      return refuse("unknown argument '" + option + "'");
    if (i + 1 >= argc) return refuse(option + " needs a value");
    const char* value = argv[i + 1];
    if (option == "--records" && !whole_number(value, 10000, 1000000000000L, records))
      return refuse("--records wants a whole number from 10000 to 10^12, not '" + std::string(value) + "'");
    if (option == "--runs" && !whole_number(value, 1, 1000000, runs))
      return refuse("--runs wants a whole number of at least 1, not '" + std::string(value) + "'");
    if (option == "--only") {
      only = value;
      if (!names_a_case(only)) return refuse("no case '" + only + "'; the cases are " + names_of_cases());
    }
    if (option == "--all") objhist_all = realpath(value, resolved) ? resolved : value;
    if (option == "--with-classifier") objhist_classifier = realpath(value, resolved) ? resolved : value;
    if (option == "--all-with-classifier") objhist_all_classifier = realpath(value, resolved) ? resolved : value;
    if (option == "--classifier") {
      classifiers.clear();
      for (const recio::Classifier* c = recio::classifiers_begin(); c != recio::classifiers_end(); ++c)
        if (c->available() && (std::strcmp(value, "all") == 0 || std::strcmp(value, c->name) == 0))
          classifiers.push_back(c);
      if (classifiers.empty())
        return refuse("no classifier '" + std::string(value) + "' on this processor; it has " + names_of_classifiers() +
                      " (or 'all')");
    }
  }
  if (only == all_objects_name && objhist_all.empty()) return refuse("--only objhist-all needs --all OBJHIST_ALL");
  if (!classifiers.empty() && objhist_classifier.empty())
    return refuse("--classifier needs --with-classifier OBJHIST_CLASSIFIER");
  if (!classifiers.empty() && !objhist_all.empty() && (only.empty() || only == all_objects_name) &&
      objhist_all_classifier.empty())
    return refuse("--classifier with --all needs --all-with-classifier OBJHIST_ALL_CLASSIFIER");
  std::vector<Tools> rows;
  if (classifiers.empty()) rows.push_back(Tools{recio::best_classifier().name, {objhist}, {objhist_all}});
  for (const recio::Classifier* c : classifiers)
    rows.push_back(Tools{c->name, {objhist_classifier, c->name}, {objhist_all_classifier, c->name}});
  records = records / objects_per_snapshot * objects_per_snapshot;
  const int pairs = static_cast<int>(runs);
  mkdir(scratch.c_str(), 0755);
  std::printf("listings of %ld records in %s (kept for later runs); %d paired runs each\n\n", records,
              scratch.c_str(), pairs);
  bool ok = true;
  if (only != all_objects_name && only != compressed_name) {
    std::printf("| listing layout | pass | classifier | objhist / wc -l | objhist s | wc -l s | peak RSS KiB | at a tenth "
                "| records written |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    auto report = [&](const Case& c, const Case& tenth) {
      for (const Tools& tools : rows) {
        const Measured m = measure(tools.objhist, c, pairs);
        const long tenth_peak = peak_of(tools.objhist, tenth);
        std::printf("| %s | %s | %s | %.2f | %.3f | %.3f | %ld | %ld | %ld%s |\n", c.label.c_str(), c.pass.c_str(),
                    tools.classifier, m.ratio, m.tool_seconds, m.wc_seconds, m.peak_kib, tenth_peak, m.records,
                    m.ok ? "" : (" (expected " + std::to_string(c.expected) + ")").c_str());
        std::fflush(stdout);
        ok = ok && m.ok;
      }
    };
    for (const Layout& l : layouts) {
      if (!only.empty() && only != l.name) continue;
      for (const bool orbit : {true, false})
        report(make_case(scratch, l, orbit, records, false), make_case(scratch, l, orbit, records / 10, false));
    }
    if (only.empty() || only == heavy_name)
      report(make_case(scratch, layouts[0], false, records, true),
             make_case(scratch, layouts[0], false, records / 10, true));
  }
  if (!objhist_all.empty() && (only.empty() || only == all_objects_name)) {
    const AllObjectsCase c = make_all_objects_case(scratch, records);
    const AllObjectsCase tenth = make_all_objects_case(scratch, records / 10);
    if (only.empty()) std::printf("\n");
    std::printf("every object at once, on both listings of the layout '%s' (%ld snapshots of %d objects, %ld "
                "encounters), against one objhist run for object %d on the same listings:\n\n",
                layouts[0].name, c.snapshots, objects_per_snapshot, c.encounters, chosen_object);
    std::printf("| objhist-all of | classifier | objhist-all / one objhist run | objhist-all s | one objhist run s | "
                "shell loop of %d objhist runs s (from one) | peak RSS KiB | at a tenth | records written |\n",
                objects_per_snapshot);
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const std::vector<std::string> objects{"-q", "1-" + std::to_string(objects_per_snapshot)};
    const std::vector<std::string> found{"-q"};
    const std::string all_of = "objects 1-" + std::to_string(objects_per_snapshot);
    for (const auto& [label, arguments] : {std::pair{all_of, objects}, std::pair{std::string("the objects found"), found}}) {
      for (const Tools& tools : rows) {
        const AllObjectsMeasured m = measure_all_objects(tools.objhist, tools.objhist_all, arguments, c, pairs);
        const long tenth_peak = peak_of_all_objects(tools.objhist_all, arguments, tenth);
        std::printf("| %s | %s | %.2f | %.3f | %.3f | %.1f | %ld | %ld | %ld%s |\n", label.c_str(), tools.classifier,
                    m.ratio, m.all_seconds, m.one_seconds, m.one_seconds * objects_per_snapshot, m.peak_kib, tenth_peak,
                    m.records, m.ok ? "" : (" (expected " + std::to_string(m.expected) + ")").c_str());
        std::fflush(stdout);
        ok = ok && m.ok;
      }
    }
  }
  if (!objhist_all.empty() && (only.empty() || only == all_objects_name) && classifiers.empty()) {
    const AllObjectsCase c = make_all_objects_case(scratch, records);
    const Tools& tools = rows.front();
    std::printf("\nworkers: objhist-all -q -j N 1-%d on the same listings, %zu processors available to the "
                "benchmark (the machine may be shared):\n\n",
                objects_per_snapshot, processors_available());
    std::printf("| run | s | / -j 1 of its round | / one objhist run of its round | peak RSS KiB of a process | "
                "records written |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const std::vector<int> jobs = {1, 2, 4, 8};
    const WorkersMeasured w = measure_workers(tools.objhist, tools.objhist_all, jobs, c, pairs);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      std::printf("| -j %d | %.3f | %.2f | %.2f | %ld | %ld%s |\n", jobs[k], w.seconds[k], w.to_one[k], w.to_objhist[k],
                  w.peak_kib[k], w.records[k],
                  w.records[k] == w.expected ? "" : (" (expected " + std::to_string(w.expected) + ")").c_str());
    }
    ok = ok && w.ok;
    const double one_worker = w.seconds[0], one_objhist = w.objhist_seconds;
    std::printf("| one objhist run | %.3f | | 1.00 | | |\n", one_objhist);
    std::vector<double> cats;
    for (int i = 0; i < pairs; ++i) cats.push_back(seconds_of_reading(c));
    const double read_floor = median(cats);
    std::printf("| read floor: both listings read whole | %.3f | %.2f | | | |\n", read_floor, read_floor / one_worker);
    const std::vector<long> sizes = history_sizes(tools.objhist_all, c);
    const std::string floor_dir = c.dir + "-write-floor";
    double one_process_floor = 0;
    for (const int processes : {1, 2, 4, 8}) {
      std::vector<double> times;
      for (int i = 0; i < pairs; ++i) times.push_back(write_floor(floor_dir, sizes, processes));
      const double t = median(times);
      if (processes == 1) one_process_floor = t;
      std::printf("| write floor, %d process%s | %.3f | %.2f | | | |\n", processes, processes == 1 ? "" : "es", t,
                  t / one_worker);
    }
    rmdir(floor_dir.c_str());
    std::printf("\n-j 1 / (read floor + write floor of one process): %.2f; -j 4 / -j 1: %.2f; -j 4 / one objhist "
                "run: %.2f (medians of the ratios of runs side by side)\n",
                one_worker / (read_floor + one_process_floor), w.to_one[2], w.to_objhist[2]);
  }
  if (!objhist_all.empty() && (only.empty() || only == compressed_name)) {
    const AllObjectsCase c = make_all_objects_case(scratch, records);
    std::printf("\nobjhist-all -q 1-%d on both listings compressed, against the decompressor of both to /dev/null "
                "plus objhist-all on the uncompressed listings (run by run):\n\n",
                objects_per_snapshot);
    std::printf("| listings | compressed / (decompressor + uncompressed) | compressed s | decompressor s | "
                "uncompressed s | peak RSS KiB |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& [program, suffix] : {std::pair<std::string, std::string>{"zstd", ".zst"}, {"gzip", ".gz"}}) {
      const CompressedMeasured m = measure_compressed(rows[0].objhist_all, c, program, suffix, pairs);
      std::printf("| %s | %.2f | %.3f | %.3f | %.3f | %ld%s |\n", (program + " (" + suffix + ")").c_str(), m.ratio,
                  m.compressed_seconds, m.decompressor_seconds, m.plain_seconds, m.peak_kib, m.ok ? "" : " (WRONG)");
      std::fflush(stdout);
      ok = ok && m.ok;
    }
  }
  std::printf(ok ? "\nhistory files: expected record counts\n" : "\nhistory files: WRONG record counts\n");
  return ok ? 0 : 1;
}
