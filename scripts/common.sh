# Sourced by the build and test scripts (not run on its own): what they all set, and their
# --build-only / --no-build split.

# Paths relative to the checkout let ccache reuse objects across clones.
export CCACHE_BASEDIR="$PWD"
# -g puts the working folder into the objects; leave it out of the hash so clones share the cache.
export CCACHE_NOHASHDIR=1
# Ninja for a new build tree where it is installed: it starts each object as soon as its own inputs
# exist, where make waits for every target before it. A tree configured before keeps its generator.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja > /dev/null; then
    export CMAKE_GENERATOR=Ninja
fi

# Runs the calling script's build_step and test_step. With --build-only first it only builds, with
# --no-build first it only tests: CI builds one stage's tree while the tests of the stage before run.
# Any other arguments go to test_step.
run_steps() {
    case "${1:-}" in
        --build-only) build_step ;;
        --no-build) shift; test_step "$@" ;;
        *) build_step; test_step "$@" ;;
    esac
}
