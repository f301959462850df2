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
# The desktop looks for entries in the user's data folder (and the system's), not under any PREFIX: the entry
# always goes there, naming the program under PREFIX, so the plimsy:// handler is found wherever Plimsy is.
# A relative XDG_DATA_HOME is not one the desktop takes either.
install uninstall: PLIMSY_DATA = $$(case "$${XDG_DATA_HOME:-}" in (/*) printf '%s' "$$XDG_DATA_HOME";; \
	(*) printf '%s' "$$HOME/.local/share";; esac)
install uninstall: PLIMSY_EXEC = "\"$$(printf '%s' "$$PLIMSY_PREFIX/bin/plimsy" \
	| sed -e 's/[\\"`$$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')\""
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
	install -Dm644 resources/images/AppIcon.svg "$$PLIMSY_PREFIX/share/icons/hicolor/scalable/apps/com.tindrel.Plimsy.svg"
	for side in 16 22 24 32 48 64 128 256; do \
		install -Dm644 "build/$(RUN_PRESET)/share/icons/hicolor/$${side}x$${side}/apps/com.tindrel.Plimsy.png" \
			"$$PLIMSY_PREFIX/share/icons/hicolor/$${side}x$${side}/apps/com.tindrel.Plimsy.png" || exit 1; \
	done
	rm -f "$$PLIMSY_PREFIX"/share/icons/hicolor/scalable/status/plimsy-*-symbolic.svg
	install -Dm644 -t "$$PLIMSY_PREFIX/share/plimsy/icons/hicolor" resources/icons/hicolor/index.theme
	install -Dm644 -t "$$PLIMSY_PREFIX/share/plimsy/icons/hicolor/scalable/status" \
		resources/icons/hicolor/scalable/status/*.svg
	@data=$(PLIMSY_DATA); \
	icon=com.tindrel.Plimsy; \
	if [ "$$PLIMSY_PREFIX/share" != "$$data" ]; then \
		icon="$$PLIMSY_PREFIX/share/icons/hicolor/scalable/apps/com.tindrel.Plimsy.svg"; \
	fi; \
	if [ "$$PLIMSY_PREFIX/share/applications" != "$$data/applications" ]; then \
		rm -f "$$PLIMSY_PREFIX/share/applications/com.tindrel.Plimsy.desktop"; \
	fi; \
	PLIMSY_EXEC=$(PLIMSY_EXEC) PLIMSY_ICON="$$icon" awk '{ \
			if (sub(/^Exec=plimsy /, "")) print "Exec=" ENVIRON["PLIMSY_EXEC"] " " $$0; \
			else if (/^Icon=/) print "Icon=" ENVIRON["PLIMSY_ICON"]; \
			else print }' resources/com.tindrel.Plimsy.desktop \
		| install -Dm644 /dev/stdin "$$data/applications/com.tindrel.Plimsy.desktop" || exit 1; \
	echo "desktop entry: $$data/applications/com.tindrel.Plimsy.desktop"; \
	xdg-mime default com.tindrel.Plimsy.desktop x-scheme-handler/plimsy || exit 1; \
	found=$$(xdg-mime query default x-scheme-handler/plimsy 2>/dev/null); \
	if [ "$$found" != com.tindrel.Plimsy.desktop ]; then \
		echo "make install: the desktop does not open plimsy:// links with Plimsy (it answers '$$found');" \
			"the browser sign-in cannot come back. Check that $$data/applications is read and" \
			"that nothing in $${XDG_CONFIG_HOME:-$$HOME/.config}/mimeapps.list overrides it." >&2; \
		exit 1; \
	fi; \
	echo "plimsy:// links open $$PLIMSY_PREFIX/bin/plimsy"

# Removes what `make install` wrote under the same PREFIX and the desktop entry, and the plimsy:// handler line
# if it is still ours; what Plimsy itself keeps for you stays, and is named with the way to remove it.
uninstall: export PLIMSY_PREFIX = $(if $(filter file,$(origin PREFIX)),$(PREFIX),$(value PREFIX))
uninstall:
	@case "$$PLIMSY_PREFIX" in /*) ;; *) echo "make uninstall: PREFIX must be an absolute path" >&2; exit 1;; esac
	@data=$(PLIMSY_DATA); \
	entry="$$data/applications/com.tindrel.Plimsy.desktop"; \
	if [ -f "$$entry" ] && ! grep -qxF "Exec="$(PLIMSY_EXEC)" %u" "$$entry"; then \
		echo "make uninstall: $$entry starts a Plimsy that is not under $$PLIMSY_PREFIX: it stays" >&2; \
	else \
		rm -f "$$entry"; \
	fi
	rm -f "$$PLIMSY_PREFIX/bin/plimsy" "$$PLIMSY_PREFIX/share/applications/com.tindrel.Plimsy.desktop" \
		"$$PLIMSY_PREFIX/share/icons/hicolor/scalable/apps/com.tindrel.Plimsy.svg"
	for side in 16 22 24 32 48 64 128 256; do \
		rm -f "$$PLIMSY_PREFIX/share/icons/hicolor/$${side}x$${side}/apps/com.tindrel.Plimsy.png" || exit 1; \
	done
	rm -rf "$$PLIMSY_PREFIX/lib/plimsy" "$$PLIMSY_PREFIX/share/plimsy"
	@list="$${XDG_CONFIG_HOME:-$$HOME/.config}/mimeapps.list"; \
	if [ -f "$$list" ] && [ ! -f "$(PLIMSY_DATA)/applications/com.tindrel.Plimsy.desktop" ] \
		&& grep -q '^x-scheme-handler/plimsy=com\.tindrel\.Plimsy\.desktop;*$$' "$$list"; then \
		sed -i '/^x-scheme-handler\/plimsy=com\.tindrel\.Plimsy\.desktop;*$$/d' "$$list" \
			&& echo "removed the x-scheme-handler/plimsy line from $$list"; \
	fi
	@config="$${XDG_CONFIG_HOME:-$$HOME/.config}"; data=$(PLIMSY_DATA); \
	accounts=$$(sed -n 's/^plimsyAccounts=//p' "$$config/com.tindrel.Plimsy/Plimsy.conf" 2>/dev/null \
		| grep -oE '[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}' | sort -u | tr '\n' ' ' | sed 's/ $$//'); \
	echo "Plimsy is uninstalled from $$PLIMSY_PREFIX. Left in place, yours to remove:"; \
	echo "  settings:      $$config/com.tindrel.Plimsy/"; \
	echo "  logs:          $$data/com.tindrel.Plimsy/"; \
	echo "  crash reports: $$data/com.kestrix.Kestrix/com.tindrel.Plimsy/ and $$data/kestrix-shared-com.tindrel.Plimsy/"; \
	echo "  keyring:       one item holds the Forge keys of every profile (every settings folder) of yours, so"; \
	if [ -z "$$accounts" ]; then \
		echo "                 this profile ($$config) has none there: it lists no Forge account."; \
	else \
		echo "                 take out this profile's keys alone (accounts $$accounts) with Plimsy quit:"; \
		echo "                 new=\$$(secret-tool lookup service com.tindrel.plimsy.apikey account all_api_keys \\"; \
		echo "                   | python3 -c 'import json, sys; keys = json.load(sys.stdin); [keys.pop(a, None) for a in sys.argv[1:]]; print(json.dumps(keys), end=\"\")' $$accounts) \\"; \
		echo "                   && printf '%s' \"\$$new\" | secret-tool store --label='com.tindrel.plimsy.apikey (all_api_keys)' \\"; \
		echo "                       xdg:schema com.tindrel.Plimsy.GenericPassword service com.tindrel.plimsy.apikey account all_api_keys"; \
	fi; \
	echo "                 The sign-in and an old Tollix relay key are shared by every profile as well: once no"; \
	echo "                 profile uses Plimsy any more, secret-tool clear service com.tindrel.plimsy.auth"; \
	echo "                 and secret-tool clear service com.tindrel.plimsy.tollixapikey remove them, and"; \
	echo "                 secret-tool clear service com.tindrel.plimsy.apikey every profile's Forge keys."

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
