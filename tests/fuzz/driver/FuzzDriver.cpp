// The main program of a fuzz target where the compiler has no libFuzzer (gcc's sanitized tree): it
// runs every seed input, then inputs made by mutating and splicing the seeds until the time is up.
// No coverage guides it, so it finds less than libFuzzer in the same time (scripts/fuzz runs the
// real one), but every target's reader runs over its corpus and thousands of damaged variants of
// it under the sanitizers in each test run.
//
// It takes libFuzzer's own options where they mean the same: -max_total_time=S, -max_len=N,
// -timeout=S, -seed=N, -artifact_prefix=P; other "-name=value" options are ignored. Other
// arguments are seed files or folders of them. An input that ends the program (a sanitizer's
// report, an uncaught exception, an abort, a time-out) is written to <artifact_prefix>crash-<n>.
#include <sanitizer/common_interface_defs.h>

#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<std::uint8_t>;

// What the death handlers write: set before each run, read only when the program ends.
const Input* current = nullptr;
char artifactPath[4096] = "crash-input";

void WriteCurrentInput() {
  if (!current) return;
  const int fd = ::open(artifactPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < current->size()) {
    const ssize_t n = ::write(fd, current->data() + done, current->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  current = nullptr;  // the abort that follows a sanitizer's report writes it no second time
  static const char note[] = "\n== the input that ended the run is written to ";
  [[maybe_unused]] ssize_t w = ::write(2, note, sizeof note - 1);
  w = ::write(2, artifactPath, std::strlen(artifactPath));
  w = ::write(2, "\n", 1);
}

void OnSignal(int signal) {
  if (signal == SIGALRM) {
    static const char note[] = "\n== an input ran past its time-out\n";
    [[maybe_unused]] ssize_t w = ::write(2, note, sizeof note - 1);
  }
  WriteCurrentInput();
  ::_exit(1);
}

struct Options {
  double seconds = 10;
  std::size_t maxLength = 4096;
  unsigned timeout = 10;
  std::uint64_t seed = 0;
  std::string artifactPrefix;
  std::vector<std::filesystem::path> seeds;
};

Options ReadOptions(int argc, char** argv) {
  Options options;
  options.seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (arg.size() > 1 && arg[0] == '-' && eq != std::string::npos) {
      const std::string name = arg.substr(1, eq - 1), value = arg.substr(eq + 1);
      if (name == "max_total_time") options.seconds = std::strtod(value.c_str(), nullptr);
      else if (name == "max_len") options.maxLength = std::strtoull(value.c_str(), nullptr, 10);
      else if (name == "timeout") options.timeout = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      else if (name == "seed") options.seed = std::strtoull(value.c_str(), nullptr, 10);
      else if (name == "artifact_prefix") options.artifactPrefix = value;
      continue;
    }
    options.seeds.emplace_back(arg);
  }
  return options;
}

Input ReadFile(const std::filesystem::path& path, std::size_t maxLength) {
  std::ifstream in(path, std::ios::binary);
  Input bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > maxLength) bytes.resize(maxLength);
  return bytes;
}

std::vector<Input> ReadSeeds(const Options& options) {
  std::vector<Input> seeds;
  for (const auto& path : options.seeds) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());  // the same seed gives the same run
      for (const auto& file : files) seeds.push_back(ReadFile(file, options.maxLength));
    } else if (std::filesystem::is_regular_file(path, error)) {
      seeds.push_back(ReadFile(path, options.maxLength));
    } else {
      std::fprintf(stderr, "== no seed file or folder %s\n", path.c_str());
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t maxLength) : random_(seed), maxLength_(maxLength) {}

  Input Next(const std::vector<Input>& seeds) {
    Input input = seeds[Below(seeds.size())];
    const std::size_t steps = 1 + Below(Below(8) + 1);
    for (std::size_t i = 0; i < steps; ++i) Mutate(input, seeds[Below(seeds.size())]);
    if (input.size() > maxLength_) input.resize(maxLength_);
    return input;
  }

 private:
  std::size_t Below(std::size_t n) { return n ? static_cast<std::size_t>(random_() % n) : 0; }

  std::uint8_t Interesting() {
    static const std::uint8_t values[] = {0, 1, 0x7f, 0x80, 0xff, '0', '9', '<', '>', '"', '\'', '&', '\\',
                                          ' ', '\n', '\r', ';', ',', '=', '-', '.', 0xd0, 0xc0, 0xfe};
    return values[Below(sizeof values)];
  }

  void Mutate(Input& input, const Input& other) {
    const std::size_t size = input.size();
    switch (Below(9)) {
      case 0:  // one bit flipped
        if (size) input[Below(size)] ^= static_cast<std::uint8_t>(1u << Below(8));
        break;
      case 1:  // a byte set at random
        if (size) input[Below(size)] = static_cast<std::uint8_t>(random_());
        break;
      case 2:  // a byte that readers of text and numbers test for
        if (size) input[Below(size)] = Interesting();
        break;
      case 3: {  // bytes inserted
        const std::size_t at = Below(size + 1), count = 1 + Below(8);
        Input bytes(count);
        for (auto& b : bytes) b = Below(2) ? Interesting() : static_cast<std::uint8_t>(random_());
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
      }
      case 4: {  // a run erased
        if (!size) break;
        const std::size_t at = Below(size), count = 1 + Below(std::min<std::size_t>(size - at, 64));
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
      case 5: {  // a run repeated
        if (!size) break;
        const std::size_t at = Below(size), count = 1 + Below(std::min<std::size_t>(size - at, 64));
        const Input run(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
        const std::size_t to = Below(size + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(to), run.begin(), run.end());
        break;
      }
      case 6: {  // a run of another seed spliced in: whole tokens of the format
        if (other.empty()) break;
        const std::size_t from = Below(other.size()), count = 1 + Below(std::min<std::size_t>(other.size() - from, 128));
        const std::size_t to = Below(size + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(to), other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
      }
      case 7:  // cut short
        if (size) input.resize(Below(size));
        break;
      case 8: {  // a number's bytes changed by a little, both byte orders
        if (size < 4) break;
        const std::size_t at = Below(size - 3);
        std::uint32_t value;
        std::memcpy(&value, input.data() + at, 4);
        value += static_cast<std::uint32_t>(static_cast<int>(Below(33)) - 16);
        if (Below(2)) value = __builtin_bswap32(value);
        std::memcpy(input.data() + at, &value, 4);
        break;
      }
    }
  }

  std::mt19937_64 random_;
  std::size_t maxLength_;
};

void Run(const Input& input, unsigned timeout) {
  current = &input;
  ::alarm(timeout);
  // An empty vector's data() may be null: readers get a valid pointer, as libFuzzer gives them.
  static const std::uint8_t empty = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &empty : input.data(), input.size());
  ::alarm(0);
  current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ReadOptions(argc, argv);
  std::snprintf(artifactPath, sizeof artifactPath, "%scrash-input", options.artifactPrefix.c_str());
  __sanitizer_set_death_callback(WriteCurrentInput);
  std::set_terminate([] { WriteCurrentInput(); std::_Exit(1); });
  // The sanitizers report bad reads and writes themselves, then call the death callback.
  std::signal(SIGALRM, OnSignal);
  std::signal(SIGABRT, OnSignal);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  const std::vector<Input> seeds = ReadSeeds(options);
  for (const Input& seed : seeds) Run(seed, options.timeout);

  Mutator mutator(options.seed, options.maxLength);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  std::uint64_t runs = seeds.size();
  for (; std::chrono::steady_clock::now() < end; ++runs) Run(mutator.Next(seeds), options.timeout);
  std::printf("%zu seeds, %llu runs in %.0f s (seed %llu): clean\n", seeds.size(),
              static_cast<unsigned long long>(runs), options.seconds, static_cast<unsigned long long>(options.seed));
  return 0;
}
