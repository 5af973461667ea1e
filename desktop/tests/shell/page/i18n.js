// The languages the web view was given, as the real page's text module would read them.
window.testLanguages = Object.freeze(Array.from(navigator.languages));
