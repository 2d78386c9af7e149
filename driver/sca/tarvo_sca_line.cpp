// Line settings changed while connected. A serial line takes them at its
// next pass; a network controller's line (its wanted line setup) is not
// built yet and answers false.

#include "driver/base/guard.h"
#include "driver/model/network_links.h"
#include "driver/sca/tarvo_sca.h"
#include "driver/serial/tarvo_qm.h"

namespace kavrin {

com::HRESULT TTarvoSCA::ChangeCommMode(uint32_t ABaud, com::VARIANT_BOOL AMultimaster,
                                       int16_t AQMNetAddr, com::VARIANT_BOOL* Result) {
  return GuardedResult("TTarvoSCA.ChangeCommMode", Result, com::VARIANT_FALSE,
                       [&](com::VARIANT_BOOL& v) {
                         const auto net = network_list()->ByAddr(AQMNetAddr);
                         const auto link = net ? net->Link() : nullptr;
                         auto* serial = dynamic_cast<TTarvoQM*>(link.get());
                         // The previous change must be on the line first.
                         if (!serial || !serial->GetSettingsApplied()) return;
                         auto line = LineParametersOf(net->Properties(), net->DeviceMask());
                         line.baud_rate = ABaud;
                         line.multimaster = AMultimaster != com::VARIANT_FALSE;
                         serial->SetCommSettings(SerialLineSettings(line));
                         net->put_BaudRate(ABaud);
                         net->put_Multimaster(AMultimaster);
                         v = com::VARIANT_TRUE;
                       });
}

}  // namespace kavrin
