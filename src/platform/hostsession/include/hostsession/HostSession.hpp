#pragma once

#include <functional>
#include <string>
#include <vector>

#include <hostsession/Arg.hpp>
#include <hostsession/HostCallError.hpp>
#include <hostsession/HostObject.hpp>
#include <hostsession/Value.hpp>
#include <kivexport/Export.hpp>

namespace hcs {
class COSClass;
class COSMethodInfo;
class COSPackage;
}  // namespace hcs

namespace hostsession {

// Drives the host class system as the host would: loads a module (runs its
// start-up function once), finds packages and classes, constructs objects
// and calls methods and package functions with C++ values marshalled by the
// method's signature, taking over and freeing the outputs by their type.
//
// A failure of the call itself (the method raised) reaches the caller as a
// HostCallError carrying the raised message id; so do the session's own
// refusals, with ids of component "hcs:session": "NoSuchPackage",
// "NoSuchClass", "NoSuchMethod", "NoSuchFunction", "NoConstructor",
// "NotStatic", "NotInstanceMethod", "TooManyInputs", "NotEnoughInputs",
// "ArgumentType", "UnsupportedType", "NoStartup".
class KIV_EXPORT HostSession {
public:
    using Startup = std::function<void()>;

    // A start-up that looks the module's exported function up by name in the
    // process when it runs ("hcs:session:NoStartup" when it is not there).
    static Startup exportedStartup(const char* symbol = "TQInitialize_kivstore");

    // startup: what loading the module runs; empty for a module that needs none.
    explicit HostSession(Startup startup = Startup());
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Runs the start-up once; later calls do nothing. Every lookup below
    // loads first. A start-up that fails is tried again by the next call.
    void load();
    bool isLoaded() const { return loaded_; }

    hcs::COSPackage& findPackage(const std::string& fullName);
    hcs::COSClass& findClass(const std::string& fullName);
    const hcs::COSMethodInfo& findMethod(const std::string& classFullName, const std::string& method);
    const hcs::COSMethodInfo& findFunction(const std::string& packageFullName, const std::string& function);

    // Makes an object of the class and runs its constructor method with args.
    HostObject construct(const std::string& classFullName, std::vector<Arg> args = {});
    // An instance method: the object goes first, then args.
    std::vector<Value> call(const HostObject& object, const std::string& method, std::vector<Arg> args = {},
                            int nargout = 1);
    std::vector<Value> callStatic(const std::string& classFullName, const std::string& method,
                                  std::vector<Arg> args = {}, int nargout = 1);
    std::vector<Value> callFunction(const std::string& packageFullName, const std::string& function,
                                    std::vector<Arg> args = {}, int nargout = 1);
    // Any description, with exactly the inputs given. Returns as many values
    // as the method reports filled (its output count after the call).
    std::vector<Value> invoke(const hcs::COSMethodInfo& method, std::vector<Arg> inputs, int nargout);

private:
    Startup startup_;
    bool loaded_ = false;
};

}  // namespace hostsession
