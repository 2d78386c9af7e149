/*
 * Builds the per-network and per-controller configuration from site-wide containers. Each entry
 * point first empties the part it owns on every configured slot. It then builds a SiteIndex over
 * the SiteView and sends each record to the network and controller it names, dropping records
 * whose target is absent. DeriveSubsets reads IABlocks, so running DistributeIABlocks before it
 * makes the alarm-block sets follow the current block records. The index holds pointers into the
 * view's slots, so each function builds its own and uses it only while the view lives.
 */
#include "driver/config/site_config.h"

#include <unordered_map>
#include <utility>

namespace kavrin::config {
namespace {

// Finds networks and controllers by address in constant time.
class SiteIndex {
 public:
  // Slots with a null config are left out, so a lookup never yields one. For duplicate addresses
  // try_emplace keeps the first slot seen, both for networks and for controllers within a network.
  explicit SiteIndex(SiteView site) {
    networks_.reserve(site.size());
    for (const NetworkSlot& n : site) {
      if (!n.config) continue;
      auto& entry = networks_.try_emplace(n.addr, Network{n.config, {}}).first->second;
      for (const ControllerSlot& c : n.controllers)
        if (c.config) entry.controllers.try_emplace(c.addr, &c);
    }
  }

  struct Network {
    NetworkConfig* config;
    // Points into the SiteView's controller vectors, so it is valid only while those slots stay
    // unchanged.
    std::unordered_map<int16_t, const ControllerSlot*> controllers;
    const ControllerSlot* Controller(int16_t addr) const {
      const auto it = controllers.find(addr);
      return it == controllers.end() ? nullptr : it->second;
    }
  };

  // Returns null for an unknown network; every caller then skips the record.
  const Network* Find(int16_t net) const {
    const auto it = networks_.find(net);
    return it == networks_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<int16_t, Network> networks_;
};

}  // namespace

void DeriveSubsets(const TAccessLevels& levels, const TTimeBlocks& blocks, SiteView site) {
  for (const NetworkSlot& n : site) {
    if (!n.config) continue;
    // Network sets are rebuilt from nothing, while controller sets are first moved into Prev… so
    // the old values can still be compared after derivation.
    n.config->AccessLevels.clear();
    n.config->TimeBlocks.clear();
    for (const ControllerSlot& c : n.controllers) {
      if (!c.config) continue;
      // std::exchange leaves the current set empty and hands its former content to Prev in one
      // step.
      c.config->PrevAccLevels = std::exchange(c.config->AccessLevels, TAccessLevels{});
      c.config->PrevTimeBlocks = std::exchange(c.config->TimeBlocks, NumberSet{});
    }
  }

  // Built after clearing; only slots with a config are indexed.
  const SiteIndex index(site);
  for (const TAccessLevel& level : levels.Items()) {
    for (const TAcclevItem& item : level.Items()) {
      const SiteIndex::Network* net = index.Find(item.QMNetAddr);
      if (!net) continue;
      // The network gets the level and block even when the named controller is absent; only the
      // controller part needs the controller.
      net->config->AccessLevels.insert(level.Number());
      net->config->TimeBlocks.insert(item.TimeBlockNo);
      if (const ControllerSlot* c = net->Controller(item.QMAddr)) {
        // FindOrCreate gives this controller a level with the site level's number, holding only
        // items that name it. Example: level 4 with items for 1.2 and 1.3 yields a level 4 on both
        // controllers, each holding one item.
        c->config->AccessLevels.FindOrCreate(level.Number()).SetItem(item);
        c->config->TimeBlocks.insert(item.TimeBlockNo);
      }
    }
  }

  for (const TTimeBlock& block : blocks.Items()) {
    // Blocks in use reach every configured network whatever their number. Per controller they are
    // added only for new-format controllers whose IABlocks mark the block.
    if (!block.IAUsed) continue;
    for (const NetworkSlot& n : site) {
      if (!n.config) continue;
      n.config->TimeBlocks.insert(block.Number);
      // Checked before test(), since block 0 or 128 and above would be out of range for the
      // 128-bit set.
      if (block.Number < 1 || block.Number > 127) continue;
      for (const ControllerSlot& c : n.controllers)
        if (c.config && c.new_format && c.config->IABlocks.test(static_cast<size_t>(block.Number)))
          c.config->TimeBlocks.insert(block.Number);
    }
  }
}

void DistributeControllerLists(const HostArray<TInterlockData>& interlocks,
                               const HostArray<TOutformulaData>& out_formulas,
                               const HostArray<TLogformulaData>& log_formulas,
                               const HostArray<TPincodeData>& pin_codes, SiteView site,
                               const SkippedRecord& skipped) {
  // Only these four lists are cleared; IABlocks, OPSGroups and the level sets belong to the other
  // functions.
  for (const NetworkSlot& n : site)
    for (const ControllerSlot& c : n.controllers) {
      if (!c.config) continue;
      c.config->Interlocks.Clear();
      c.config->OutFormulas.Clear();
      c.config->LogFormulas.Clear();
      c.config->PinCodes.Clear();
    }
  const SiteIndex index(site);
  // Wraps the optional callback so an empty std::function is never called.
  const auto skip = [&](const char* array, size_t i, const std::string& why) {
    if (skipped) skipped(array, i, why);
  };
  // Each record to the controller it names; `keep` adds it and says whether
  // the list took it.
  const auto distribute = [&](const auto& records, const char* array, const char* refused,
                              auto keep) {
    for (size_t i = 0; i < records.size(); ++i) {
      // An unknown network and an unknown controller give the same message. Example: a record for
      // network 3, controller 7 reports "controller 3.7 does not exist".
      const auto r = records[i];
      const SiteIndex::Network* n = index.Find(r.QMNetAddr);
      const ControllerSlot* c = n ? n->Controller(r.QMAddr) : nullptr;
      if (!c)
        skip(array, i,
             "controller " + std::to_string(r.QMNetAddr) + "." + std::to_string(r.QMAddr) +
                 " does not exist");
      else if (!keep(*c->config, r))
        skip(array, i, refused);
    }
  };
  // Interlocks always accept, so their empty refusal text is never reported.
  distribute(interlocks, "interlocks", "", [](ControllerConfig& c, const TInterlockData& r) {
    c.Interlocks.Add(r);
    return true;
  });
  distribute(out_formulas, "output formulas", "output address out of range",
             [](ControllerConfig& c, const TOutformulaData& r) { return c.OutFormulas.Add(r); });
  distribute(log_formulas, "logic formulas", "formula address out of range",
             [](ControllerConfig& c, const TLogformulaData& r) { return c.LogFormulas.Add(r); });
  distribute(pin_codes, "pin codes", "pin slot out of range",
             [](ControllerConfig& c, const TPincodeData& r) { return c.PinCodes.Add(r); });
}

void DistributeIABlocks(const HostArray<TIABlockData>& blocks, SiteView site) {
  for (const NetworkSlot& n : site)
    for (const ControllerSlot& c : n.controllers)
      if (c.config) c.config->IABlocks.reset();
  const SiteIndex index(site);
  for (const TIABlockData r : blocks) {
    // Block numbers outside 1...127 are dropped before lookup, since set() would otherwise be out
    // of range.
    if (r.BlockNo < 1 || r.BlockNo > 127) continue;
    const SiteIndex::Network* n = index.Find(r.QMNetAddr);
    if (const ControllerSlot* c = n ? n->Controller(r.QMAddr) : nullptr)
      c->config->IABlocks.set(static_cast<size_t>(r.BlockNo));
  }
}

void DistributeOPSGroups(const TOPSGroups& groups, SiteView site) {
  for (const NetworkSlot& n : site)
    for (const ControllerSlot& c : n.controllers)
      if (c.config) c.config->OPSGroups.clear();
  const SiteIndex index(site);
  for (const TOPSGroup& g : groups.Items()) {
    // One copy per controller, however many items name it.
    std::set<std::pair<int16_t, int16_t>> given;
    for (const TOPSGroupItem& item : g.Items()) {
      if (!given.insert({item.QMNetAddr, item.QMAddr}).second) continue;
      const SiteIndex::Network* n = index.Find(item.QMNetAddr);
      if (const ControllerSlot* c = n ? n->Controller(item.QMAddr) : nullptr)
        c->config->OPSGroups.push_back(g);
    }
  }
}

}  // namespace kavrin::config
