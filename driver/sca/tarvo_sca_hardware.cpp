// The driver object's hardware option members: inputs and outputs,
// partitions and their outputs, interlocks and formulas, anti-passback
// zones and the network controllers' own intrusion-alarm settings.

#include <string>
#include <utility>
#include <vector>

#include "driver/base/diagnostics.h"
#include "driver/base/guard.h"
#include "driver/model/hardware_options.h"
#include "driver/model/option_replacement.h"
#include "driver/model/qn_ops_settings.h"
#include "driver/model/site_slots.h"
#include "driver/sca/tarvo_sca.h"

namespace kavrin {

// config_.mutex is passed in rather than held here. The three HostArray temporaries are built in
// the argument list, whose evaluation order C++ leaves unspecified.
com::HRESULT TTarvoSCA::ChangeInpOutOptions(const void* pInputs, int32_t AInputCount,
                                            const void* pOuts, int32_t AOutCount,
                                            const void* pOutGroups, int32_t AOutGroupCount) {
  constexpr const char* kMember = "TTarvoSCA.ChangeInpOutOptions";
  return Guarded(kMember, [&] {
    ReplaceInputsOutputs(
        *network_list(), config_.mutex, HostArray<TInputOpt>(pInputs, AInputCount, "pInputs"),
        HostArray<TOutOpt>(pOuts, AOutCount, "pOuts"),
        HostArray<TOutGroupOpt>(pOutGroups, AOutGroupCount, "pOutGroups"), kMember);
  });
}

// This member differs from ChangeInpOutOptions only in the input record type, TInputOpt2; the
// outputs and output groups use the same types.
com::HRESULT TTarvoSCA::ChangeInpOutOptions2(const void* pInputs, int32_t AInputCount,
                                             const void* pOuts, int32_t AOutCount,
                                             const void* pOutGroups, int32_t AOutGroupCount) {
  constexpr const char* kMember = "TTarvoSCA.ChangeInpOutOptions2";
  return Guarded(kMember, [&] {
    ReplaceInputsOutputs(
        *network_list(), config_.mutex, HostArray<TInputOpt2>(pInputs, AInputCount, "pInputs"),
        HostArray<TOutOpt>(pOuts, AOutCount, "pOuts"),
        HostArray<TOutGroupOpt>(pOutGroups, AOutGroupCount, "pOutGroups"), kMember);
  });
}

com::HRESULT TTarvoSCA::ChangeOPSOptions(const void* pParts, int32_t APartCount, const void* pPCNs,
                                         int32_t APCNCount, const void* pIndModules,
                                         int32_t AIndModuleCount) {
  constexpr const char* kMember = "TTarvoSCA.ChangeOPSOptions";
  return Guarded(kMember, [&] {
    // `modules` is a named local because its address is passed; the pointer is valid only for the
    // duration of the call.
    const HostArray<TIndModuleOpt> modules(pIndModules, AIndModuleCount, "pIndModules");
    ReplaceOPSOptions(*network_list(), config_.mutex,
                      HostArray<TPartOpt>(pParts, APartCount, "pParts"),
                      HostArray<TPCNOpt>(pPCNs, APCNCount, "pPCNs"), &modules, kMember);
  });
}

com::HRESULT TTarvoSCA::ChangeOPSOptions2(const void* pParts, int32_t APartCount, const void* pPCNs,
                                          int32_t APCNCount) {
  constexpr const char* kMember = "TTarvoSCA.ChangeOPSOptions2";
  return Guarded(kMember, [&] {
    // A null modules pointer tells ReplaceOPSOptions that no indicator module array comes with
    // this version.
    ReplaceOPSOptions(*network_list(), config_.mutex,
                      HostArray<TPartOpt2>(pParts, APartCount, "pParts"),
                      HostArray<TPCNOpt2>(pPCNs, APCNCount, "pPCNs"), nullptr, kMember);
  });
}

com::HRESULT TTarvoSCA::ChangeInterlocks(const void* pInterlocks, int32_t InterlockCount,
                                         const void* pOutFormulas, int32_t FormulaCount,
                                         const void* pLogFormulas, int32_t LogFormulaCount,
                                         const void* pPinCodes, int32_t pPinCodeCount) {
  constexpr const char* kMember = "TTarvoSCA.ChangeInterlocks";
  return Guarded(kMember, [&] {
    const HostArray<TInterlockData> interlocks(pInterlocks, InterlockCount, "pInterlocks");
    const HostArray<TOutformulaData> out_formulas(pOutFormulas, FormulaCount, "pOutFormulas");
    const HostArray<TLogformulaData> log_formulas(pLogFormulas, LogFormulaCount, "pLogFormulas");
    const HostArray<TPincodeData> pin_codes(pPinCodes, pPinCodeCount, "pPinCodes");
    // Each skip copies its strings, so the messages survive after the lock is released. For
    // example, `where` becomes "TTarvoSCA.ChangeInterlocks: pInterlocks".
    struct Skipped {
      std::string where;
      size_t index;
      std::string why;
    };
    std::vector<Skipped> skipped;
    {
      // As in DeriveConfigSubsets, the slot snapshot is taken before config_.mutex is locked.
      const SiteConfigSlots site(*network_list());
      std::lock_guard lock(config_.mutex);
      config::DistributeControllerLists(
          interlocks, out_formulas, log_formulas, pin_codes, site.view(),
          [&](const char* array, size_t index, const std::string& why) {
            // The callback runs under the lock, so it only records the skip; logging waits until
            // later.
            skipped.push_back({std::string(kMember) + ": " + array, index, why});
          });
    }
    // Logged once the lock is dropped.
    for (const Skipped& s : skipped) LogSkipped(s.where.c_str(), s.index, s.why);
  });
}

com::HRESULT TTarvoSCA::ChangeAPBZones(const void* pZoneItems, int32_t ItemCount) {
  constexpr const char* kMember = "TTarvoSCA.ChangeAPBZones";
  return Guarded(kMember, [&] {
    // Unlike the other option members, this one hands over all of config_, not only its mutex.
    ReplaceAPBZones(*network_list(), config_,
                    HostArray<TAPBZoneData>(pZoneItems, ItemCount, "pZoneItems"), kMember);
  });
}

com::HRESULT TTarvoSCA::LoadQNOPSSettings(
    const void* pQNParts, int32_t AQNPartsCount, const void* pQNControlReaders,
    int32_t AQNControlReadersCount, const void* pPartItems, int32_t APartItemsCount,
    const void* pPartGroupItems, int32_t APartGroupItemsCount, const void* pPCNs,
    int32_t APCNsCount, const void* pPCNItems, int32_t APCNItemsCount, const void* pIndDevs,
    int32_t AIndDevsCount, const void* pIndDevItems, int32_t AIndDevItemsCount) {
  constexpr const char* kMember = "TTarvoSCA.LoadQNOPSSettings";
  return Guarded(kMember, [&] {
    // The eight host arrays are bundled as pointer, count and name triples.
    const QNOPSArrays arrays{
        {pQNParts, AQNPartsCount, "pQNParts"},
        {pQNControlReaders, AQNControlReadersCount, "pQNControlReaders"},
        {pPartItems, APartItemsCount, "pPartItems"},
        {pPartGroupItems, APartGroupItemsCount, "pPartGroupItems"},
        {pPCNs, APCNsCount, "pPCNs"},
        {pPCNItems, APCNItemsCount, "pPCNItems"},
        {pIndDevs, AIndDevsCount, "pIndDevs"},
        {pIndDevItems, AIndDevItemsCount, "pIndDevItems"},
    };
    // The kavrin:: qualifier is needed; inside the member, an unqualified LoadQNOPSSettings would
    // name this member itself rather than the free function.
    kavrin::LoadQNOPSSettings(*network_list(), config_.mutex, arrays, kMember);
  });
}

}  // namespace kavrin
