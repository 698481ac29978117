#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nuvra::app::test {

// A headless X server for one test process. Xvfb picks a free display number itself (-displayfd), so
// parallel test processes never collide; it is stopped by its process id.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    const std::string& whyNot() const { return whyNot_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string whyNot_;
};

// The one server of this test process; null when Xvfb could not start (tests skip with whyNot()).
Xvfb* xserver();

// Runs a program with arguments (no shell), waits, and answers its exit status (-1 when it could not run).
int run(const std::vector<std::string>& argv);

// Runs a program (no shell) and answers what it wrote to standard output.
std::string capture(const std::vector<std::string>& argv);

// Starts a program in the background and answers its process id, or -1.
pid_t spawn(const std::vector<std::string>& argv);

// Stops a background program started by spawn().
void stop(pid_t pid);

// Whether `program` is found on PATH.
bool installed(const std::string& program);

}  // namespace nuvra::app::test
