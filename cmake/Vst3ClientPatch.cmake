# Placeholder: JUCE's VST3 client is compiled as the package ships it.
