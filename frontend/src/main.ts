// Entry of every page: chooses the page program by mode. (Placeholder until the runtime lands.)
import { t } from './i18n/index.ts';

const app = document.getElementById('app');
if (app) app.textContent = t('empty.title');
