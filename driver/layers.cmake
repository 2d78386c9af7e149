# The driver's layers, bottom to top, and the layers each one builds on
# directly. A layer may include its own headers and those of every layer it
# reaches through this table, nothing else; scripts/check-layers.cmake
# enforces it on every build, and each layer is a static library that links
# only the ones named here.
set(KAVRIN_LAYERS command qnframe base config cmdlists model events control qnlink qmelink serial sca)

set(KAVRIN_LAYER_command "")                       # controller command strings (pure)
set(KAVRIN_LAYER_qnframe command)                  # network-controller frames and protection (pure)
set(KAVRIN_LAYER_base qnframe)                     # diagnostics, settings, logs, threads, host arrays
set(KAVRIN_LAYER_config base)                      # configuration containers and subsets
set(KAVRIN_LAYER_cmdlists base command)            # command lists and their bookkeeping
set(KAVRIN_LAYER_model base command config)        # networks, controllers, device states, link seam
set(KAVRIN_LAYER_events model)                     # online event decoding and reconnection settling
set(KAVRIN_LAYER_control model)                    # device control
set(KAVRIN_LAYER_qnlink model)                     # the network-controller TCP link
set(KAVRIN_LAYER_qmelink model)                    # the Ethernet-controller link (UDP or TCP)
set(KAVRIN_LAYER_serial model cmdlists)            # the serial line (polled or multimaster)
set(KAVRIN_LAYER_sca events control qnlink qmelink serial cmdlists)  # the driver object, dispatch, entry points

# Code outside the driver that may include some of its layers.
set(KAVRIN_CLIENT_sim command qnframe)
set(KAVRIN_CLIENT_tools/kavrinctl model)
