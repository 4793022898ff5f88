// The implode codec (placeholder until the codec lands).
namespace archive {}
