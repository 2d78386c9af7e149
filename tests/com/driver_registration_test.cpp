// The driver library reached the way a host reaches it: only through the
// registry and CoCreateInstance.

#include <gtest/gtest.h>

#include "com/runtime.h"
#include "hostkit/driver_host.h"
#include "kavrin/kavrin.h"
#include "pormix/pormix.h"
#include "support/test_registry.h"
#include "tarvo/ini_file.h"
#include "test_paths.h"
#include "test_registry.h"

namespace {

using namespace kavrin;
using com::ComPtr;

// One class id per generation. All six must be registered, unregistered and creatable alike.
const com::CLSID* const kClasses[] = {&CLSID_TarvoSCA,  &CLSID_TarvoSCA2, &CLSID_TarvoSCA3,
                                      &CLSID_TarvoSCA4, &CLSID_TarvoSCA5, &CLSID_TarvoSCA6};

class DriverRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep the driver's settings lookup away from any file beside the build.
    ::setenv("KAVRIN_SETTINGS", (reg_.path().parent_path() / "none.ini").c_str(), 1);
  }
  // The registry is a temporary file that reads as an ini file: one section per class, named by
  // its GUID string.
  TempRegistry reg_;
};

TEST_F(DriverRegistration, RegistersAllSixClassesWithThreadingModelBoth) {
  ASSERT_EQ(com::RegisterServerLibrary(tarvo_test::KavrinLibraryPath()), com::S_OK);
  const auto ini = tarvo::IniFile::Load(reg_.path());
  for (const auto* clsid : kClasses) {
    const auto section = com::GuidToString(*clsid);
    // The stored Library value is the canonical path of the library file.
    EXPECT_EQ(ini.ReadString(section, "Library", ""),
              std::filesystem::canonical(tarvo_test::KavrinLibraryPath()).string());
    EXPECT_EQ(ini.ReadString(section, "ThreadingModel", ""), "Both");
  }
  // Unregistering removes the driver's entries and nothing else.
  ASSERT_EQ(com::RegisterClasses({{{9, 9, 9, {9}}, "/opt/other.so", "Both", "other"}}), com::S_OK);
  // An unrelated class is registered first, so the checks below can show that it survives the
  // unregister.
  ASSERT_EQ(com::UnregisterServerLibrary(tarvo_test::KavrinLibraryPath()), com::S_OK);
  for (const auto* clsid : kClasses) EXPECT_FALSE(com::FindClass(*clsid).has_value());
  EXPECT_TRUE(com::FindClass({9, 9, 9, {9}}).has_value());
}

TEST_F(DriverRegistration, EveryClassCreatesAnIndependentObjectServingAllGenerations) {
  ASSERT_EQ(com::RegisterServerLibrary(tarvo_test::KavrinLibraryPath()), com::S_OK);
  const com::IID* generations[] = {&IID_ITarvoSCA,  &IID_ITarvoSCA2, &IID_ITarvoSCA3,
                                   &IID_ITarvoSCA4, &IID_ITarvoSCA5, &IID_ITarvoSCA6};
  std::vector<ComPtr<ITarvoSCA>> created;
  for (const auto* clsid : kClasses) {
    ComPtr<ITarvoSCA> driver;
    // Each object is created asking only for the first interface. Every generation's interface
    // must then be reachable from it.
    ASSERT_EQ(com::CoCreateInstance(*clsid, nullptr, IID_ITarvoSCA, driver.put_void()), com::S_OK);
    for (const auto* iid : generations) {
      ComPtr<com::IUnknown> p;
      EXPECT_EQ(driver->QueryInterface(*iid, p.put_void()), com::S_OK);
    }
    ComPtr<com::IUnknown> none;
    // The events interface belongs to the host side, so the driver object refuses it.
    EXPECT_EQ(driver->QueryInterface(IID_ITarvoEvents, none.put_void()), com::E_NOINTERFACE);
    created.push_back(driver);
  }
  // Independent objects: a property set on one is not seen by another.
  auto first = created[0].As<ITarvoSCA5>();
  auto second = created[1].As<ITarvoSCA5>();
  // SrvID set to 42 on the first object still reads 0 on the second.
  ASSERT_EQ(first->put_SrvID(42), com::S_OK);
  int32_t id = -1;
  ASSERT_EQ(second->get_SrvID(&id), com::S_OK);
  EXPECT_EQ(id, 0);
  EXPECT_FALSE(com::SameObject(created[0].get(), created[1].get()));

  com::ComPtr<com::IClassFactory> factory;
  EXPECT_EQ(com::CoGetClassObject(CLSID_TarvoSCA, com::IID_IClassFactory, factory.put_void()),
            com::S_OK);
  ComPtr<com::IUnknown> aggregated;
  // Passing an outer object asks for aggregation, which the factory refuses.
  EXPECT_EQ(factory->CreateInstance(created[0].get(), com::IID_IUnknown, aggregated.put_void()),
            com::CLASS_E_NOAGGREGATION);
}

TEST_F(DriverRegistration, NetworksAreOneObjectThroughEveryGeneration) {
  ASSERT_EQ(com::RegisterServerLibrary(tarvo_test::KavrinLibraryPath()), com::S_OK);
  ComPtr<ITarvoSCA> base;
  ASSERT_EQ(com::CoCreateInstance(CLSID_TarvoSCA, nullptr, IID_ITarvoSCA, base.put_void()),
            com::S_OK);
  auto driver = base.As<ITarvoSCA6>();  // asked of the first class
  ASSERT_TRUE(driver);
  ComPtr<IQMNets> nets1;
  ComPtr<IQMNets2> nets2;
  ComPtr<IQMNets3> nets3;
  ComPtr<IQMNets4> nets4;
  ASSERT_EQ(driver->get_QMNets(nets1.put()), com::S_OK);
  ASSERT_EQ(driver->get_QMNets2(nets2.put()), com::S_OK);
  ASSERT_EQ(driver->get_QMNets3(nets3.put()), com::S_OK);
  ASSERT_EQ(driver->get_QMNets4(nets4.put()), com::S_OK);
  // All four collection getters return one object, and that object is not the driver itself.
  EXPECT_TRUE(com::SameObject(nets1.get(), nets4.get()));
  EXPECT_TRUE(com::SameObject(nets2.get(), nets3.get()));
  EXPECT_TRUE(com::SameObject(nets1.get(), nets2.get()));
  EXPECT_FALSE(com::SameObject(nets1.get(), driver.get()));
}

TEST_F(DriverRegistration, HostKitRegistersWhenMissingAndCreatesTheNewestClass) {
  std::string error;
  // True means the call registered the library. The second call returns false because it is
  // already registered, and the missing-library case below also returns false, with the path in
  // the error.
  EXPECT_TRUE(hostkit::EnsureRegistered(tarvo_test::KavrinLibraryPath(), CLSID_TarvoSCA, &error))
      << error;
  EXPECT_FALSE(hostkit::EnsureRegistered(tarvo_test::KavrinLibraryPath(), CLSID_TarvoSCA,
                                         &error));  // already there
  const auto created = hostkit::CreateNewestDriver();
  ASSERT_TRUE(created.driver);
  // The newest class reports generation 6.
  EXPECT_EQ(created.generation, 6);
}

TEST_F(DriverRegistration, HostKitRegistersTheSerialPortLibraryBesideTheDriver) {
  std::string error;
  EXPECT_TRUE(
      hostkit::EnsureRegistered(tarvo_test::PormixLibraryPath(), pormix::CLSID_Comm, &error))
      << error;
  EXPECT_FALSE(
      hostkit::EnsureRegistered(tarvo_test::PormixLibraryPath(), pormix::CLSID_Comm, &error));
  // This test's registry holds only the serial port library's classes.
  EXPECT_FALSE(com::FindClass(CLSID_TarvoSCA));  // one library's classes only
  ComPtr<pormix::IComm> comm;
  ASSERT_EQ(com::CoCreateInstance(pormix::CLSID_Comm, nullptr, pormix::IID_IComm, comm.put_void()),
            com::S_OK);
  int32_t port = 0;
  comm->get_Port(&port);
  // A fresh serial port object reports port 1.
  EXPECT_EQ(port, 1);
  // A missing library is reported, not registered.
  EXPECT_FALSE(hostkit::EnsureRegistered("/nonexistent/libpormix.so", {1, 2, 3, {4}}, &error));
  EXPECT_NE(error.find("/nonexistent/libpormix.so"), std::string::npos);
}

TEST_F(DriverRegistration, ServerEntryPoints) {
  ASSERT_EQ(com::RegisterServerLibrary(tarvo_test::KavrinLibraryPath()), com::S_OK);
  ComPtr<ITarvoSCA> driver;
  ASSERT_EQ(com::CoCreateInstance(CLSID_TarvoSCA3, nullptr, IID_ITarvoSCA, driver.put_void()),
            com::S_OK);
  void* object = nullptr;
  const com::CLSID unknown = {1, 1, 1, {1}};
  // The class object serves the factory interface, not the driver's.
  EXPECT_EQ(com::CoGetClassObject(CLSID_TarvoSCA, IID_ITarvoSCA, &object), com::E_NOINTERFACE);
  ASSERT_EQ(com::RegisterClasses({{unknown, tarvo_test::KavrinLibraryPath(), "Both", "x"}}),
            com::S_OK);
  // An id that is registered to the driver library but is not one of its classes is refused by the
  // library with CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(com::CoGetClassObject(unknown, com::IID_IClassFactory, &object),
            com::CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
