# The qemu-virt board's drivers (host tree): their boot with zelsys-run on
# the board's machine (boards/qemu-virt.machine.json: the clock's -rtc base,
# the virtio console's -chardev file) and a fw_cfg file added for the run,
# checked after it by virt_check.py against what QEMU was given; what the
# drivers serve to the firmware, used by ServeCheck.efi as the firmware's
# own users would and checked after the run (rng_check.py --consumer); and
# their host tests. Included from cmake/target_tree.cmake when the board is
# qemu-virt.
set(ZELSYS_VIRT_IMAGES ${CMAKE_BINARY_DIR}/Pl031Driver.efi ${CMAKE_BINARY_DIR}/FwCfgDriver.efi
                       ${CMAKE_BINARY_DIR}/VirtioConsoleDriver.efi
                       ${CMAKE_BINARY_DIR}/VirtioRngDriver.efi
                       ${CMAKE_BINARY_DIR}/VirtioBlkDriver.efi)
# The entropy device's backend reads a file of known bytes
# (samples/virtio_rng/rng_check.py writes it and checks the driver's read).
set(ZELSYS_VIRT_RNG_BYTES ${CMAKE_BINARY_DIR}/virtio-rng-bytes.bin)
add_custom_command(OUTPUT ${ZELSYS_VIRT_RNG_BYTES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virtio_rng/rng_check.py
          --write ${ZELSYS_VIRT_RNG_BYTES}
  DEPENDS ${CMAKE_SOURCE_DIR}/samples/virtio_rng/rng_check.py)
add_custom_target(zelsys_virt_rng_bytes ALL DEPENDS ${ZELSYS_VIRT_RNG_BYTES})
# The block device's disk: a FAT image holding \known.bin, a file of known
# bytes (samples/virt/serve_check/serve_check.py writes both with mtools and
# checks after the run what ServeCheck.efi read through the firmware's file
# system, mounted on the block driver's protocol); samples/virtio_blk/
# blk_check.py checks the probe's reads and writes against the same file
# (its write lands past the FAT volume's files). The firmware's own driver
# binds the device; the block driver takes it from it.
set(ZELSYS_VIRT_DISK ${CMAKE_BINARY_DIR}/virtio-blk-disk.img)
set(ZELSYS_VIRT_DISK_FILE ${CMAKE_BINARY_DIR}/virtio-blk-known.bin)
add_custom_command(OUTPUT ${ZELSYS_VIRT_DISK} ${ZELSYS_VIRT_DISK_FILE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virt/serve_check/serve_check.py
          --write ${ZELSYS_VIRT_DISK} ${ZELSYS_VIRT_DISK_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/samples/virt/serve_check/serve_check.py)
add_custom_target(zelsys_virt_blk_disk ALL DEPENDS ${ZELSYS_VIRT_DISK})
set(ZELSYS_VIRT_RUN
    ${ZELSYS_RUN_COMMAND} ${ZELSYS_VIRT_IMAGES} ${CMAKE_BINARY_DIR}/VirtProbe.efi
    ${CMAKE_BINARY_DIR}/ServeCheck.efi
    --attach 0x05000002 --attach 0x05000003 --attach virtio-console --attach virtio-rng
    --attach virtio-blk
    --qemu-arg -fw_cfg --qemu-arg name=opt/zelsys/blob,file=${ZELSYS_CONFIG_BLOB}
    --qemu-arg -object --qemu-arg rng-random,id=zrng,filename=${ZELSYS_VIRT_RNG_BYTES}
    --qemu-arg -device --qemu-arg virtio-rng-device,rng=zrng
    --qemu-arg -drive --qemu-arg file=${ZELSYS_VIRT_DISK},format=raw,if=none,id=zdisk
    --qemu-arg -device --qemu-arg virtio-blk-device,drive=zdisk
    # The firmware names its boot options by the order in which it finds
    # the disks: the mmio disk taken and given back renames them, and it
    # makes renamed options anew behind its shell. A boot index on the
    # run's boot disk (virtio on PCI) keeps it first.
    --qemu-arg -global --qemu-arg virtio-blk-pci.bootindex=0
    --check "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virt/virt_check.py"
    --check "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virtio_rng/rng_check.py --consumer"
    --check "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virtio_blk/blk_check.py"
    --check "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virt/serve_check/serve_check.py --known ${ZELSYS_VIRT_DISK_FILE}"
    --timeout 90)
add_test(NAME qemu_virt_drivers
         COMMAND ${ZELSYS_RUN_CHECK} --expect 0
                 --expect-line "^\\[ZelSys\\] ZELLOG .*pl031: clock at 0x9010000 .*APB clock /apb-pclk at 24000000 Hz"
                 --expect-line "virt_check: ok: 5 checks"
                 --expect-line "virtio-rng: entropy device at 0x[0-9a-f]+, status 0x7: taken from the firmware; status now 0x0"
                 --expect-line "rng_check: ok: the driver's"
                 --expect-line "rng_check: ok: the firmware's random-number protocol gave"
                 --expect-line "virtio-blk: block device at 0x[0-9a-f]+, status 0x7: taken from the firmware; status now 0x0"
                 --expect-line "blk_check: ok: "
                 --expect-line "serve_check: ok: the firmware's file system read"
                 -- ${ZELSYS_VIRT_RUN} --workdir ${CMAKE_BINARY_DIR}/qemu-virt-drivers)
set_tests_properties(qemu_virt_drivers PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
# A device the machine of another board lacks, added on the command line:
# the virtio console on QEMU's plain virt machine, no wrapper.
add_test(NAME qemu_virt_added_device
         COMMAND ${ZELSYS_RUN_CHECK} --expect 0
                 --expect-line "\\$ .*qemu-system-aarch64 .* -device virtio-serial-device -device virtconsole,chardev=added"
                 --expect-line "attach by name virtio-console: RES_OK"
                 -- ${ZELSYS_RUN_COMMAND} --machine ${CMAKE_SOURCE_DIR}/kit/run/virt.machine.json
                 ${CMAKE_BINARY_DIR}/VirtioConsoleDriver.efi --attach virtio-console --verbose
                 --qemu-arg -device --qemu-arg virtio-serial-device
                 --qemu-arg -device --qemu-arg virtconsole,chardev=added
                 --qemu-arg -chardev --qemu-arg file,id=added,path={workdir}/added.txt
                 --workdir ${CMAKE_BINARY_DIR}/qemu-virt-added-device)
set_tests_properties(qemu_virt_added_device PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
add_custom_target(qemu_virt_demo
  COMMAND ${ZELSYS_VIRT_RUN} --workdir ${CMAKE_BINARY_DIR}/qemu-virt-demo
  DEPENDS zelsys_target ${ZELSYS_VIRT_RNG_BYTES} ${ZELSYS_VIRT_DISK}
  USES_TERMINAL
  VERBATIM)
foreach(image Pl031Driver FwCfgDriver VirtioConsoleDriver VirtioRngDriver VirtioBlkDriver VirtProbe
              ServeCheck)
  add_test(NAME virt_${image}_image_header
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                   ${CMAKE_BINARY_DIR}/${image}.efi --subsystem 11)
endforeach()
# A variant machine (GICv3, 2 processors) brought up from this build's
# installed package as the driver guide shows it: dump, import, ZelSys
# built outside the tree, its package installed, the clock driver booted.
# Its own stage in ./build.sh test (not in the preset's filter): it builds
# a ZelSys of its own.
add_test(NAME bringup_variant
         COMMAND sh ${CMAKE_SOURCE_DIR}/tools/bringup_check.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/bringup-variant)
set_tests_properties(bringup_variant PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
# The virtio entropy driver as its author has it: samples/virtio_rng/ copied
# outside the tree and built against this board's installed package, its
# image and its host test against the kit's virtio-mmio model, which must
# also fail with a fault planted in the copy (tools/kit_check.py); the
# guide must quote its CMakeLists.txt as it is. Not booted:
# qemu_virt_drivers boots the same sources.
add_test(NAME kit_virtio_rng_out_of_tree
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/kit_check.py
                 --build ${CMAKE_BINARY_DIR} --example ${CMAKE_SOURCE_DIR}/samples/virtio_rng
                 --guide ${CMAKE_SOURCE_DIR}/docs/driver-guide.md --no-boot
                 --generator ${CMAKE_GENERATOR})
set_tests_properties(kit_virtio_rng_out_of_tree PROPERTIES TIMEOUT 180)
# The same for the virtio block driver (samples/virtio_blk/): its image and
# its host test against the kit's block device model, outside the tree;
# requests planted one sector off must fail that test.
add_test(NAME kit_virtio_blk_out_of_tree
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/kit_check.py
                 --build ${CMAKE_BINARY_DIR} --example ${CMAKE_SOURCE_DIR}/samples/virtio_blk
                 --guide ${CMAKE_SOURCE_DIR}/docs/driver-guide.md --no-boot
                 --generator ${CMAKE_GENERATOR})
set_tests_properties(kit_virtio_blk_out_of_tree PROPERTIES TIMEOUT 180)
