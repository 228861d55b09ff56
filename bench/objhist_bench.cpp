// Speed and memory of objhist on listings of the size a long integration
// leaves: an orbit listing of 10^4 snapshots of 1000 objects and an encounter
// listing of 10^7 records.  Each pass is timed against `wc -l` on the same
// listing, alternately and several times on the same cached files; the
// figures are medians and ratios, never absolute goals.
//
// With --all, also every object of the orbit listing at once: objhist-all
// on both listings beside one objhist run for one object on the same
// listings, and the time a shell loop of one objhist run per object would
// take by that run.
//
//   objhist_bench OBJHIST SCRATCH_DIR [--scale F] [--runs N] [--all OBJHIST_ALL]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int chosen_object = 17;

struct Sizes {
  long snapshots;
  long objects;
  long encounters;
};

struct Outcome {
  double seconds;
  long peak_kib;
  int status;
};

// A small deterministic generator, so every run of the benchmark reads the
// same listings.
struct Lcg {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

void write_orbit_listing(const std::string& path, const Sizes& s) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) { std::perror(path.c_str()); std::exit(2); }
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  std::fprintf(f, " Evolucion orbital: elementos de %ld objetos\n", s.objects);
  std::fprintf(f, "   obj        a          e         i       nodo     argper    anomed\n");
  Lcg r;
  for (long k = 0; k < s.snapshots; ++k) {
    std::fprintf(f, " %14.3f %6ld\n", 1000.0 * static_cast<double>(k), s.objects);
    for (long n = 1; n <= s.objects; ++n) {
      std::fprintf(f, " %5ld %11.6f %9.6f %8.4f %8.4f %8.4f %8.4f\n", n, 1.0 + 40.0 * r.next(), r.next() * 0.3,
                   r.next() * 30.0, r.next() * 360.0, r.next() * 360.0, r.next() * 360.0);
    }
  }
  std::fclose(f);
}

void write_encounter_listing(const std::string& path, const Sizes& s) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) { std::perror(path.c_str()); std::exit(2); }
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  std::fprintf(f, "      t enc     Dm/R   Vp(K/s)    energ   Pla  Par\n");
  Lcg r;
  for (long k = 0; k < s.encounters; ++k) {
    const int planet = 1 + static_cast<int>(r.next() * 4.0);
    int particle = 100 + static_cast<int>(r.next() * 900.0);
    if (k % 1000 == 500) particle = chosen_object;
    else if (particle == chosen_object) particle = 18;
    std::fprintf(f, " %14.3f %8.2f %8.3f %10.5f %4d %4d\n", 0.5 * static_cast<double>(k), r.next() * 50.0,
                 r.next() * 20.0, r.next() - 0.5, planet, particle);
  }
  std::fclose(f);
}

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

long count_lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void make_case(const std::string& dir, const Sizes& s) {
  mkdir(dir.c_str(), 0755);
  const std::string orbit = dir + "/orbitas.sal.full";
  const std::string enc = dir + "/encuent.sal.full";
  if (!exists(orbit)) write_orbit_listing(orbit, s);
  if (!exists(enc)) write_encounter_listing(enc, s);
}

// One pass alone: the other listing holds only its header lines.
std::string pass_dir(const std::string& base, const std::string& pass) {
  const std::string dir = base + "/" + pass;
  mkdir(dir.c_str(), 0755);
  const std::string orbit = dir + "/orbitas.sal";
  const std::string enc = dir + "/encuent.sal";
  unlink(orbit.c_str());
  unlink(enc.c_str());
  if (pass == "orbit") {
    if (symlink((base + "/orbitas.sal.full").c_str(), orbit.c_str()) != 0) std::perror("symlink");
    std::ofstream(enc) << " header\n";
  } else if (pass == "encounter") {
    if (symlink((base + "/encuent.sal.full").c_str(), enc.c_str()) != 0) std::perror("symlink");
    std::ofstream(orbit) << " header 1\n header 2\n";
  } else {
    if (symlink((base + "/orbitas.sal.full").c_str(), orbit.c_str()) != 0) std::perror("symlink");
    if (symlink((base + "/encuent.sal.full").c_str(), enc.c_str()) != 0) std::perror("symlink");
  }
  return dir;
}

void clear_history(const std::string& dir) {
  unlink((dir + "/evo0017.dat").c_str());
  unlink((dir + "/enc0017.dat").c_str());
}

bool measure_pass(const std::string& objhist, const std::string& base, const std::string& pass,
                  const std::string& listing, int runs, long expected_records) {
  const std::string dir = pass_dir(base, pass);
  std::vector<double> tool, wc;
  long peak = 0;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    clear_history(dir);
    const Outcome o = run({objhist}, dir, "17\n");
    if (!WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0) {
      std::printf("  objhist failed (status %d)\n", o.status);
      return false;
    }
    tool.push_back(o.seconds);
    peak = std::max(peak, o.peak_kib);
    wc.push_back(run({"wc", "-l", listing}, dir, "").seconds);
  }
  const std::string history = dir + (pass == "orbit" ? "/evo0017.dat" : "/enc0017.dat");
  const long records = count_lines(history) - 1;
  if (records != expected_records) {
    std::printf("  %s history: %ld records, expected %ld\n", pass.c_str(), records, expected_records);
    ok = false;
  }
  const double t = median(tool), w = median(wc);
  std::printf("  %-9s pass: objhist %.3f s   wc -l %.3f s   ratio %.2f   peak RSS %ld KiB\n", pass.c_str(), t, w,
              t / w, peak);
  return ok;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

void clear_all_history(const std::string& dir, long objects) {
  char name[32];
  for (long n = 0; n <= objects; ++n) {
    std::snprintf(name, sizeof name, "/evo%04ld.dat", n);
    unlink((dir + name).c_str());
    std::snprintf(name, sizeof name, "/enc%04ld.dat", n);
    unlink((dir + name).c_str());
  }
}

// Every object of the orbit listing (1 to s.objects) in one objhist-all run
// on both listings, alternately with one objhist run for one object.
bool measure_all_objects(const std::string& objhist, const std::string& objhist_all, const std::string& base,
                         int runs, const Sizes& s) {
  const std::string dir = pass_dir(base, "both");
  const std::string range = "1-" + std::to_string(s.objects);
  std::vector<double> all, one;
  long peak = 0;
  bool ok = true;
  std::string batch_orbit, batch_encounters;
  for (int i = 0; i < runs; ++i) {
    clear_all_history(dir, s.objects);
    const Outcome a = run({objhist_all, "-q", range}, dir, "");
    if (!WIFEXITED(a.status) || WEXITSTATUS(a.status) != 0) {
      std::printf("  objhist-all failed (status %d)\n", a.status);
      return false;
    }
    all.push_back(a.seconds);
    peak = std::max(peak, a.peak_kib);
    batch_orbit = read_file(dir + "/evo0017.dat");
    batch_encounters = read_file(dir + "/enc0017.dat");
    clear_all_history(dir, s.objects);
    one.push_back(run({objhist}, dir, "17\n").seconds);
  }
  // The history files of one object, as its own objhist run leaves them.
  if (batch_orbit != read_file(dir + "/evo0017.dat") || batch_encounters != read_file(dir + "/enc0017.dat")) {
    std::printf("  objhist-all: object 17's history files differ from objhist's\n");
    ok = false;
  }
  clear_all_history(dir, s.objects);
  const Outcome found = run({objhist_all, "-q"}, dir, "");
  clear_all_history(dir, s.objects);
  const long records = s.snapshots * s.objects + 2 * s.encounters + 2 * s.objects;
  const double a = median(all), o = median(one);
  std::printf("  all %ld objects: objhist-all %.3f s   one objhist run %.3f s   ratio %.2f   peak RSS %ld KiB   "
              "%ld records written\n",
              s.objects, a, o, a / o, peak, records);
  std::printf("  all objects found in the listings (no objects named): objhist-all %.3f s, ratio %.2f\n",
              found.seconds, found.seconds / o);
  std::printf("  a shell loop of one objhist run per object: about %.0f s (%ld x %.3f s)\n",
              static_cast<double>(s.objects) * o, s.objects, o);
  return ok;
}

long peak_of_whole_run(const std::string& objhist, const std::string& base) {
  const std::string dir = pass_dir(base, "both");
  clear_history(dir);
  return run({objhist}, dir, "17\n").peak_kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OBJHIST SCRATCH_DIR [--scale F] [--runs N] [--all OBJHIST_ALL]\n", argv[0]);
    return 2;
  }
  char resolved[4096];
  const std::string objhist = realpath(argv[1], resolved) ? resolved : argv[1];
  const std::string scratch = argv[2];
  double scale = 1.0;
  int runs = 5;
  std::string objhist_all;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--all") == 0) objhist_all = realpath(argv[i + 1], resolved) ? resolved : argv[i + 1];
  }
  mkdir(scratch.c_str(), 0755);
  const Sizes full{static_cast<long>(10000 * scale), 1000, static_cast<long>(10000000 * scale)};
  const Sizes tenth{full.snapshots / 10, full.objects, full.encounters / 10};
  const std::string full_dir = scratch + "/full";
  const std::string tenth_dir = scratch + "/tenth";
  std::printf("making listings in %s (kept for later runs)\n", scratch.c_str());
  make_case(full_dir, full);
  make_case(tenth_dir, tenth);

  bool ok = true;
  std::printf("full listings: %ld snapshots of %ld objects, %ld encounters, %d runs each\n", full.snapshots,
              full.objects, full.encounters, runs);
  ok &= measure_pass(objhist, full_dir, "orbit", full_dir + "/orbitas.sal.full", runs, full.snapshots);
  ok &= measure_pass(objhist, full_dir, "encounter", full_dir + "/encuent.sal.full", runs,
                     full.encounters / 1000);
  const long peak_full = peak_of_whole_run(objhist, full_dir);
  const long peak_tenth = peak_of_whole_run(objhist, tenth_dir);
  std::printf("peak RSS of a whole run: full listings %ld KiB, tenth-size listings %ld KiB\n", peak_full, peak_tenth);
  if (!objhist_all.empty()) ok &= measure_all_objects(objhist, objhist_all, full_dir, runs, full);
  std::printf(ok ? "history files: expected record counts\n" : "history files: WRONG record counts\n");
  return ok ? 0 : 1;
}
