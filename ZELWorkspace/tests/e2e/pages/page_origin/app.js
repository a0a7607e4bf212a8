window.appScript = 'ș—…';
// An error of the page's own file: its message must reach the program, not a bare "Script error.".
throw new Error('E2E eroare din fișierul paginii');
