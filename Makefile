# The two set-up commands of the README:
#   make play   installs what is missing, builds the release build and starts the game
#               (with a local relay server and score server in the background)
#   make test   installs what is missing, builds everything and runs every test
JOBS ?= $(shell nproc)

.PHONY: play test deps build build-clang-tool servers-asan format web play-web

deps:
	scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# throng-tool built by clang too: the tests compare its battles and lockstep runs
# with the gcc build, the stand-in for two devices of different make.
build-clang-tool: deps
	cmake --preset clang-tool
	cmake --build --preset clang-tool -j $(JOBS) --target throng-tool

# The two servers face the network: their tests run once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, against servers built the same way.
SERVER_ASAN_TESTS = tests/scores/scores_tests tests/scores/scores_server_tests \
	tests/scores/scores_metrics_tests tests/net/net_relay_tests tests/net/net_relay_rooms_tests
servers-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target throng-scores throng-relay \
		$(notdir $(SERVER_ASAN_TESTS))
	set -e; for t in $(SERVER_ASAN_TESTS); do build/asan/$$t --gtest_brief=1; done

play: build
	scripts/play

# The browser build (build/web/): the toolchain and its libraries are set up by
# scripts/web-deps once per machine. play-web serves it with the local servers.
web: deps
	JOBS=$(JOBS) scripts/web-build

play-web: build web
	scripts/play-web

test: build build-clang-tool servers-asan web
	SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ctest --preset release -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
