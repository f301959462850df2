# The whole set-up on a fresh Debian 12 machine: `make run` or `make test`.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
# What users run is the optimised build; tests and the demo keep the development build.
RUN_PRESET ?= release

.PHONY: run test demo gallery build deps install uninstall fuzz

run:
	@$(MAKE) --no-print-directory build PRESET=$(RUN_PRESET)
	build/$(RUN_PRESET)/bin/plimsy

test: build
	scripts/test $(BUILD_DIR)

demo: build
	scripts/demo $(BUILD_DIR)

gallery: build
	scripts/gallery $(BUILD_DIR)

# Installs Plimsy for the current user (program, desktop entry, icon) and makes it the handler of
# plimsy:// links, which the browser sign-in returns to.
PREFIX ?= $(value HOME)/.local
# The recipe reads the folder from the environment, always quoted, so any folder name works. A PREFIX given on
# the command line or in the environment is taken as written: make must not expand a "$" in it. The desktop
# entry's Exec= quotes the program as the format wants: \ " ` $ escaped inside the quotes, then each \ doubled
# and % written %% for the entry's own string rules.
install: export PLIMSY_PREFIX = $(if $(filter file,$(origin PREFIX)),$(PREFIX),$(value PREFIX))
install:
	@case "$$PLIMSY_PREFIX" in /*) ;; *) echo "make install: PREFIX must be an absolute path" >&2; exit 1;; esac
	@$(MAKE) --no-print-directory build PRESET=$(RUN_PRESET)
	install -d "$$PLIMSY_PREFIX/bin" "$$PLIMSY_PREFIX/lib/plimsy"
	rm -f "$$PLIMSY_PREFIX/bin/plimsy" "$$PLIMSY_PREFIX/lib/plimsy/libplimsy_webengine.so"
	objcopy --strip-debug "build/$(RUN_PRESET)/bin/plimsy" "$$PLIMSY_PREFIX/bin/plimsy"
	objcopy --strip-debug "build/$(RUN_PRESET)/lib/plimsy/libplimsy_webengine.so" \
		"$$PLIMSY_PREFIX/lib/plimsy/libplimsy_webengine.so"
	chmod 755 "$$PLIMSY_PREFIX/bin/plimsy" "$$PLIMSY_PREFIX/lib/plimsy/libplimsy_webengine.so"
	rm -rf "$$PLIMSY_PREFIX/share/plimsy/editor"
	mkdir -p "$$PLIMSY_PREFIX/share/plimsy"
	cp -R "build/$(RUN_PRESET)/share/plimsy/editor" "$$PLIMSY_PREFIX/share/plimsy/editor"
	program=$$(printf '%s' "$$PLIMSY_PREFIX/bin/plimsy" | sed -e 's/[\\"`$$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g') \
		&& PLIMSY_EXEC="\"$$program\"" awk '{ if (sub(/^Exec=plimsy /, "")) print "Exec=" ENVIRON["PLIMSY_EXEC"] " " $$0; else print }' \
			resources/com.tindrel.Plimsy.desktop \
		| install -Dm644 /dev/stdin "$$PLIMSY_PREFIX/share/applications/com.tindrel.Plimsy.desktop"
	install -Dm644 resources/images/AppIcon.svg "$$PLIMSY_PREFIX/share/icons/hicolor/scalable/apps/com.tindrel.Plimsy.svg"
	for side in 16 22 24 32 48 64 128 256; do \
		install -Dm644 "build/$(RUN_PRESET)/share/icons/hicolor/$${side}x$${side}/apps/com.tindrel.Plimsy.png" \
			"$$PLIMSY_PREFIX/share/icons/hicolor/$${side}x$${side}/apps/com.tindrel.Plimsy.png" || exit 1; \
	done
	rm -f "$$PLIMSY_PREFIX"/share/icons/hicolor/scalable/status/plimsy-*-symbolic.svg
	install -Dm644 -t "$$PLIMSY_PREFIX/share/plimsy/icons/hicolor" resources/icons/hicolor/index.theme
	install -Dm644 -t "$$PLIMSY_PREFIX/share/plimsy/icons/hicolor/scalable/status" \
		resources/icons/hicolor/scalable/status/*.svg
	xdg-mime default com.tindrel.Plimsy.desktop x-scheme-handler/plimsy

# Removes what `make install` wrote under the same PREFIX, and the plimsy:// handler line if it is still
# ours; what Plimsy itself keeps for you stays, and is named with the way to remove it.
uninstall: export PLIMSY_PREFIX = $(if $(filter file,$(origin PREFIX)),$(PREFIX),$(value PREFIX))
uninstall:
	@case "$$PLIMSY_PREFIX" in /*) ;; *) echo "make uninstall: PREFIX must be an absolute path" >&2; exit 1;; esac
	rm -f "$$PLIMSY_PREFIX/bin/plimsy" "$$PLIMSY_PREFIX/share/applications/com.tindrel.Plimsy.desktop" \
		"$$PLIMSY_PREFIX/share/icons/hicolor/scalable/apps/com.tindrel.Plimsy.svg"
	for side in 16 22 24 32 48 64 128 256; do \
		rm -f "$$PLIMSY_PREFIX/share/icons/hicolor/$${side}x$${side}/apps/com.tindrel.Plimsy.png" || exit 1; \
	done
	rm -rf "$$PLIMSY_PREFIX/lib/plimsy" "$$PLIMSY_PREFIX/share/plimsy"
	@list="$${XDG_CONFIG_HOME:-$$HOME/.config}/mimeapps.list"; \
	if [ -f "$$list" ] && grep -q '^x-scheme-handler/plimsy=com\.tindrel\.Plimsy\.desktop;*$$' "$$list"; then \
		sed -i '/^x-scheme-handler\/plimsy=com\.tindrel\.Plimsy\.desktop;*$$/d' "$$list" \
			&& echo "removed the x-scheme-handler/plimsy line from $$list"; \
	fi
	@config="$${XDG_CONFIG_HOME:-$$HOME/.config}"; data="$${XDG_DATA_HOME:-$$HOME/.local/share}"; \
	echo "Plimsy is uninstalled from $$PLIMSY_PREFIX. Left in place, yours to remove:"; \
	echo "  settings:      $$config/com.tindrel.Plimsy/"; \
	echo "  logs:          $$data/com.tindrel.Plimsy/"; \
	echo "  crash reports: $$data/com.kestrix.Kestrix/com.tindrel.Plimsy/ and $$data/kestrix-shared-com.tindrel.Plimsy/"; \
	echo "  keyring:       the Forge keys and sign-in; remove them with"; \
	echo "                 secret-tool clear service com.tindrel.plimsy.apikey"; \
	echo "                 secret-tool clear service com.tindrel.plimsy.auth"; \
	echo "                 secret-tool clear service com.tindrel.plimsy.tollixapikey"

# Every reader of untrusted bytes under libFuzzer, FUZZ_SECONDS (default 60) per target; see scripts/fuzz.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

build: deps $(BUILD_DIR)/build.ninja
	cmake --build --preset $(PRESET)

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake --preset $(PRESET)
