// The server's profiling requests, for the editor's "Start profiling" and
// "Stop profiling": orvane/startProfile starts a profile of the game's VM,
// orvane/stopProfile stops it and answers with its V8 CPU profile. They
// reach the profiler through the library's public extension table, as a
// host would, so the debugger includes nothing of it.
#include <string>

#include "orvane/OrvaneExtensions.h"
#include "debugger/dap/requests.h"

namespace Qel {
namespace Dap {

namespace {

const char* StatusText(int status) {
    switch (status) {
        case kProfileAlreadyRunning: return "a profile is running already";
        case kProfileNotRunning: return "no profile is running";
        case kProfileBadOptions: return "the sample rate must be from 1 to 10000 per second";
        case kProfileNoHost: return "the game's library has no profiler";
        default: return "the profile could not be taken";
    }
}

void Check(int status) {
    if (status != kProfileOk) throw RequestFailure{StatusText(status)};
}

void AppendTo(const char* bytes, size_t length, void* text) { static_cast<std::string*>(text)->append(bytes, length); }

}  // namespace

void StartProfileRequest(CRequest& request) {
    const ProfileOptions options = {sizeof(ProfileOptions),
                                    static_cast<int>(request.arguments.Integer("sampleRate", 0)), 0, 0};
    Check(StartProfile(GetOrvaneSingleton(), &options));
}

void StopProfileRequest(CRequest& request) {
    IOrvane* host = GetOrvaneSingleton();
    Check(StopProfile(host));
    std::string profile;
    Check(TakeProfile(host, kProfileCpuProfile, AppendTo, &profile));
    request.body.Field("profile", profile);
}

}  // namespace Dap
}  // namespace Qel
